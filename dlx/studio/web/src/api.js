// Calls to the studio server's JSON API. Errors become exceptions carrying the server's
// message and, when it names one, the module or wire at fault.

export class ApiError extends Error {
  constructor(body, status) {
    super(body?.error ?? `HTTP ${status}`);
    this.status = status;
    this.path = body?.path ?? null;
    this.module = body?.module ?? null;
    this.wire = body?.wire ?? null;
  }
}

async function fail(response) {
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = { error: `${response.status} ${response.statusText}` };
  }
  throw new ApiError(body, response.status);
}

export async function getJson(url) {
  const response = await fetch(url);
  if (!response.ok) await fail(response);
  return response.json();
}

export async function postJson(url, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) await fail(response);
  return response.json();
}

// A POST whose answer is a file: returns the blob, its file name and the response headers.
export async function postForBlob(url, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) await fail(response);
  const disposition = response.headers.get('Content-Disposition') ?? '';
  const name = /filename="?([^";]+)"?/.exec(disposition)?.[1] ?? null;
  return { blob: await response.blob(), name, headers: response.headers };
}

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export async function fileToBase64(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
