// Builds the page into static files the dlx binary embeds. `npm run dev` proxies the API to a
// running `dlx studio` (MORVANE_STUDIO_URL, default port 8080).
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: './',
  build: { chunkSizeWarningLimit: 2000, assetsInlineLimit: 0 },
  server: { proxy: { '/api': process.env.MORVANE_STUDIO_URL ?? 'http://127.0.0.1:8080' } },
});
