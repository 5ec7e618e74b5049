// The HTTP side of the studio: who may ask (the Host and Origin checks), the
// page's files, the API's routes, and the rule that every request gets an
// answer (a 4xx with a message for a bad one) while the server keeps running.
#include "dlx/studio/studio.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dlx/studio/api.h"
#include "dlx/studio/api_error.h"
#include "dlx/studio/connections.h"
#include "dlx/studio/design_folder.h"
#include "dlx/studio/listen.h"
#include "dlx/studio/new_design.h"
#include "dlx/host.h"
#include "dlx/install.h"
#include "dlx/install_lv2.h"
#include "dlx/tool_error.h"
#include "dlx/studio/server_rules.h"
#include "dlx/studio/web_assets.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// Goes by the text after the last dot, matched with its case. Replies carry nosniff, so a browser
// won't correct a wrong type: a new kind of page file, above all a script or style sheet, needs
// its line here or it goes out as plain bytes.
const char* contentTypeOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".json" || extension == ".map") return "application/json";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".ico") return "image/x-icon";
    if (extension == ".woff2") return "font/woff2";
    if (extension == ".wasm") return "application/wasm";
    return "application/octet-stream";
}

const char* const NotBuiltPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Morvane Studio</title>"
    "<p>The studio page was not built into this dlx (npm was not found at build time); the API under /api/ "
    "works.</p>\n";

// The page's file for a GET, or false.
bool serveAsset(const std::string& path, httplib::Response& response) {
    const std::string wanted = path == "/" ? "/index.html" : path;
    // The table ends at an entry whose path is null. The match is on the whole path, so a request
    // is never turned into a file name on disk.
    for (const WebAsset* asset = webAssets; asset->path; ++asset) {
        if (wanted == asset->path) {
            response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, contentTypeOf(wanted));
            return true;
        }
    }
    // A null path in the very first entry means an empty table. Only "/" gets the explanation
    // then; other paths return false and the caller answers 404.
    if (path == "/" && !webAssets[0].path) {
        response.set_content(NotBuiltPage, "text/html; charset=utf-8");
        return true;
    }
    return false;
}

void sendError(httplib::Response& response, int status, const std::string& message, const std::string& path = {}) {
    response.status = status;
    response.set_content(errorBody(message, path), "application/json");
}

// Texts for refusals that arrive at the error handler without a body. The size given for 413 is
// written out by hand while the limit itself is MaxBodyBytes, so the two have to be changed
// together.
const char* statusMessage(int status) {
    switch (status) {
    case 400:
        return "malformed request";
    case 403:
        return "forbidden";
    case 404:
        return "no such page or endpoint";
    case 405:
        return "method not allowed";
    case 413:
        return "the body is larger than 32 MiB";
    case 414:
        return "the request's address is too long";
    default:
        return "the request failed";
    }
}

// The library's default sets SO_REUSEPORT, which lets a second studio bind
// the same port and take half the requests meant for the first (a Save could
// land in the other design's folder). SO_REUSEADDR on Linux only allows a
// port left in TIME_WAIT; on Windows it would allow sharing, so there the
// port is claimed exclusively instead.
void exclusivePortOptions(socket_t socket) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// An IPv6 address contains colons, so it needs brackets before a port can follow: "::1" with port
// 8080 reads "[::1]:8080". Names and IPv4 addresses pass through as they are.
std::string bracketed(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// One connection's bytes held in memory: the request to read, the reply
// written.
class MemoryStream : public httplib::Stream {
public:
    // Keeps a reference, not a copy, so the request string must outlive the stream.
    explicit MemoryStream(const std::string& request) : request_(request) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    // Hands out the request piece by piece: 10 bytes read through a 4-byte buffer come as 4, 4 and
    // 2, then 0, which stands for the end of the input.
    ssize_t read(char* data, size_t size) override {
        const std::size_t count = std::min(size, request_.size() - at_);
        std::copy_n(request_.data() + at_, count, data);
        at_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* data, size_t size) override {
        reply_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    // There is no connection behind this stream, so no socket to give.
    socket_t socket() const override { return INVALID_SOCKET; }
    const std::string& reply() const { return reply_; }

private:
    const std::string& request_;
    std::size_t at_ = 0;
    std::string reply_;
};

// The server, able to answer a request held in memory exactly as it answers
// one from a connection.
class AnsweringServer : public BoundedServer {
public:
    using BoundedServer::BoundedServer;
    // Runs the library's own request processing on the memory stream, so the checks, routes and
    // error handlers set on this server apply as usual. The true argument marks the request as the
    // last of its connection: one call answers one request.
    std::string answer(const std::string& request) {
        MemoryStream stream(request);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        return stream.reply();
    }
};

}  // namespace

// Members are destroyed in reverse order, so the server, whose handlers hold references into api
// and listen, goes before them. Keep it declared after both.
struct StudioServer::State {
    explicit State(const StudioOptions& given) : options(given), server(given.limits) {}
    StudioOptions options;
    std::unique_ptr<StudioApi> api;
    std::unique_ptr<ListenSessions> listen;
    std::filesystem::path installFolder;
    AnsweringServer server;
    int port = 0;
};

// Settles the folders and the plug-in, creates the API objects, then registers the handlers that
// refer to them. Nothing listens yet: bind() and then run() do that. A design name or content that
// can't be used ends in a ToolError here, before any port is taken.
StudioServer::StudioServer(const StudioOptions& options) : state_(std::make_unique<State>(options)) {
    ApiSetup setup;
    if (options.design.empty()) {
        setup.folder = fs::current_path();
        setup.file = "untitled.json";
    } else {
        // A link to the design stands for the design: its folder is the real one.
        std::error_code error;
        // canonical() needs a path that exists, so a design still to be created keeps its path as
        // given. With the error code, exists() reports a failed lookup as false instead of
        // throwing.
        const fs::path design =
            fs::exists(options.design, error) ? fs::canonical(options.design, error) : fs::path(options.design);
        // A bare "song.json" has no parent path, and its folder is then the current one.
        setup.folder = design.has_parent_path() ? design.parent_path() : fs::path(".");
        setup.file = design.filename().string();
        if (!isPlainJsonName(setup.file)) {
            throw ToolError("'" + options.design + "': the studio edits a design's JSON form, a file ending in .json " +
                            "(dlx dump turns a DLX file into one)");
        }
    }
    setup.plugin = findPluginLibrary(options.plugin);
    // --install-dir is every format's folder; without it each has its own default.
    if (!options.installDir.empty()) {
        setup.installFolder = setup.lv2Folder = setup.clapFolder = options.installDir;
    } else {
        // A folder that cannot be had (no HOME) is left empty: Install answers with the reason;
        // everything else works.
        auto folder = [](fs::path (*made)()) {
            try {
                return made();
            } catch (const ToolError&) {
                return fs::path();
            }
        };
        setup.installFolder = folder(defaultInstallFolder);
        setup.lv2Folder = folder(defaultLv2Folder);
        setup.clapFolder = folder(defaultClapFolder);
    }
    state_->api = std::make_unique<StudioApi>(setup);
    state_->listen = std::make_unique<ListenSessions>(setup.plugin);
    state_->installFolder = setup.installFolder;
    if (!options.design.empty()) {
        // A design that is there must be JSON; a missing one is a new design.
        std::error_code error;
        if (fs::exists(options.design, error)) {
            try {
                // Called only for its failure; the reply is dropped. The ApiError becomes a
                // ToolError because no request is there to answer.
                state_->api->design();
            } catch (const ApiError& failure) {
                throw ToolError(std::string(failure.what()));
            }
        }
    }

    httplib::Server& server = state_->server;
    // The handlers read the port through this pointer at each request, since bind() fills it in
    // only after they are registered. A copy taken here would stay 0.
    State* state = state_.get();
    server.set_payload_max_length(MaxBodyBytes);
    // The library applies these options when it creates the socket, so they must be set before
    // bind().
    server.set_socket_options(exclusivePortOptions);

    // Runs before routing for page files and API calls alike. The headers are set first so that
    // refusals carry them too. Handled ends the request here with the reply as filled in.
    server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Cache-Control", "no-store");
        const RequestRules rules{state->options.listen, state->port};
        if (!request.has_header("Host") || !rules.hostAllowed(request.get_header_value("Host"))) {
            sendError(response, 403,
                      "the Host header must name this server (localhost:" + std::to_string(state->port) +
                          "); the request is refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Origin may be missing, as browsers leave it out of ordinary page loads, while a missing
        // Host is refused above.
        if (request.has_header("Origin") && !rules.originAllowed(request.get_header_value("Origin"))) {
            sendError(response, 403,
                      "requests from another site (Origin " + request.get_header_value("Origin") + ") are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Whatever lacks the "/api/" prefix counts as a page file, including "/api" without the
        // closing slash, which looks for an asset of that name.
        if (request.path.compare(0, 5, "/api/") != 0) {
            if (request.method == "GET" || request.method == "HEAD") {
                if (!serveAsset(request.path, response)) sendError(response, 404, "no such page: " + request.path);
            } else {
                sendError(response, 405, "only GET reaches the page's files");
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        // Goes on to the routes below; an /api/ path that none of them matches gets its 404 text
        // from the error handler.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& request, httplib::Response& response) {
            // The library calls this for error statuses from the handlers too. A body already
            // there holds the specific message from sendError and must stay; only the library's
            // own bare refusals get a general text.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            std::string message = statusMessage(response.status);
            if (response.status == 404) message += ": " + request.path;
            sendError(response, response.status, message);
            return httplib::Server::HandlerResponse::Handled;
        }));

    // The route wrapper below catches what its calls throw, so this serves what is thrown outside
    // it, for instance in the pre-routing handler.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        sendError(response, 500, "the request failed inside the server");
    });

    // Every route answers, whatever is thrown.
    auto route = [](auto call) {
        return [call](const httplib::Request& request, httplib::Response& response) {
            try {
                ApiReply reply = call(request);
                response.status = reply.status;
                for (const auto& [name, value] : reply.headers) response.set_header(name, value);
                response.set_content(std::move(reply.body), reply.contentType);
            } catch (const ApiError& error) {
                sendError(response, error.status(), error.what(), error.path());
            } catch (const ToolError& error) {
                sendError(response, 400, error.what());
            } catch (const std::bad_alloc&) {
                sendError(response, 500, "out of memory");
            } catch (const std::exception& error) {
                sendError(response, 500, std::string("the request failed: ") + error.what());
            } catch (...) {
                sendError(response, 500, "the request failed inside the server");
            }
        };
    };
    // The routes capture references to objects owned by State, so api and listen must not be
    // replaced once the handlers are registered.
    StudioApi& api = *state_->api;
    server.Get("/api/catalogue", route([&api](const httplib::Request&) { return api.catalogue(); }));
    server.Get("/api/design", route([&api](const httplib::Request&) { return api.design(); }));
    server.Get("/api/files", route([&api](const httplib::Request&) { return api.files(); }));
    server.Get("/api/open", route([&api](const httplib::Request& request) {
                   if (!request.has_param("file")) throw ApiError(400, "give the file: /api/open?file=NAME.json");
                   return api.open(request.get_param_value("file"));
               }));
    server.Post("/api/check", route([&api](const httplib::Request& request) { return api.check(request.body); }));
    server.Post("/api/parameter",
                route([&api](const httplib::Request& request) { return api.parameter(request.body); }));
    server.Post("/api/render", route([&api](const httplib::Request& request) { return api.render(request.body); }));
    server.Post("/api/save", route([&api](const httplib::Request& request) { return api.save(request.body); }));
    server.Post("/api/dlx", route([&api](const httplib::Request& request) { return api.dlx(request.body); }));
    server.Post("/api/install", route([&api](const httplib::Request& request) { return api.install(request.body); }));

    // Copied into the handler. It may be empty when no default folder could be had; freshDesign
    // then searches only the known plug-in folders.
    const fs::path installFolder = state_->installFolder;
    server.Get("/api/new", route([installFolder](const httplib::Request&) {
                   ApiReply reply;
                   reply.body = freshDesign(installFolder).dump();
                   return reply;
               }));
    ListenSessions& listen = *state_->listen;
    server.Post("/api/listen/start",
                route([&listen](const httplib::Request& request) { return listen.start(request.body); }));
    // A parameter missing from the query arrives as an empty string, so ListenSessions is what has
    // to judge it.
    server.Get("/api/listen/audio", route([&listen](const httplib::Request& request) {
                   return listen.audio(request.get_param_value("id"), request.get_param_value("from"),
                                       request.get_param_value("frames"));
               }));
    // The id and position travel in the query because the body is nothing but raw samples.
    server.Post("/api/listen/input", route([&listen](const httplib::Request& request) {
                    return listen.input(request.get_param_value("id"), request.get_param_value("from"), request.body);
                }));
    server.Post("/api/listen/set",
                route([&listen](const httplib::Request& request) { return listen.set(request.body); }));
    server.Post("/api/listen/design",
                route([&listen](const httplib::Request& request) { return listen.design(request.body); }));
    server.Post("/api/listen/stop",
                route([&listen](const httplib::Request& request) { return listen.stop(request.body); }));
    server.Get("/api/listen/changes",
               route([&listen](const httplib::Request& request) { return listen.changes(request.get_param_value("id")); }));
}

// Stops a running server while the state its handlers use still exists.
StudioServer::~StudioServer() { stop(); }

// Takes the port and returns the one actually bound, which differs from the option when that is 0.
// Must succeed before run(). Failure throws a ToolError.
int StudioServer::bind() {
    BoundedServer& server = state_->server;
    const std::string& address = state_->options.listen;
    const int port = state_->options.port;
    // Cleared so that an old error isn't reported as the cause; 0 after a failure means none was
    // given. It is copied below before the message is built, since other calls may change errno.
    errno = 0;
    // Port 0 asks the library for a free port and returns its number; a fixed port gives itself or
    // -1. Both failures end up at or below 0.
    const int bound = port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        const int cause = errno;
        const std::string where = bracketed(address) + ":" + std::to_string(port);
        if (port && cause == EADDRINUSE) {
            throw ToolError("cannot listen on " + where + ": the port is in use (another studio or program listens " +
                            "on it); give another --port, or --port 0 for a free one");
        }
        throw ToolError("cannot listen on " + where + (cause ? std::string(": ") + std::strerror(cause) : "") +
                        (port ? " (is the port in use?)" : ""));
    }
    server.widenAcceptQueue();
    // From here on the Host and Origin checks and url() use the real port.
    state_->port = bound;
    return bound;
}

// Blocks, serving requests on the port bind() took, until the server is stopped from elsewhere.
void StudioServer::run() { state_->server.listen_after_bind(); }

void StudioServer::stop() {
    // Does nothing when the server isn't running, so an explicit stop() followed by the
    // destructor's is fine.
    if (state_ && state_->server.is_running()) state_->server.stop();
}

// Needs neither bind() nor run(), but the Host check still applies and compares with the stored
// port, which is 0 until bind().
std::string StudioServer::answer(const std::string& request) { return state_->server.answer(request); }

std::string StudioServer::url() const {
    return "http://" + bracketed(state_->options.listen) + ":" + std::to_string(state_->port) + "/";
}

// The address is printed between bind() and run(): before bind() a port of 0 isn't resolved yet,
// and run() doesn't return while serving. The flush matters when stdout is a pipe, where the line
// would otherwise sit in the buffer.
void runStudio(const StudioOptions& options) {
    StudioServer server(options);
    server.bind();
    std::printf("Morvane Studio: %s\n", server.url().c_str());
    std::fflush(stdout);
    server.run();
}

}  // namespace morvane::dlx
