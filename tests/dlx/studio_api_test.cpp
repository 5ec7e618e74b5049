// The studio's API against a server running in this process on a free port,
// through a real HTTP client: each endpoint's main path, the requests it must
// refuse and the words it refuses them with, and that nothing outside the
// design's folder is read or written whatever a request asks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "dlx/audio.h"
#include "dlx/design_json.h"
#include "dlx/studio/server_rules.h"
#include "dlx/studio/studio.h"
#include "tests/dlx/design_traps.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using json = nlohmann::json;

std::string exampleText(const std::string& name) { return readText(fs::path(MORVANE_EXAMPLES_DIR) / (name + ".json")); }

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
        for (int k = 18; k >= 0; k -= 6) out += digits[(n >> k) & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string percentEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        out += std::isalnum(c) || c == '.' ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }
    return out;
}

// The server answers once its loop runs.
httplib::Result getOnceUp(httplib::Client& client, const char* path) {
    for (int i = 0; i < 200; ++i) {
        if (auto result = client.Get(path)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return client.Get(path);
}

// Every file under a folder with its size and contents, to see that a folder
// was left alone.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_symlink())
            files[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[entry.path().string()] = readText(entry.path());
    }
    return files;
}

// A temporary tree: the design's folder with echo.json and a link out of
// it, a folder beside it holding a file nobody may touch, and an install
// folder; the server runs on it until the fixture ends.
class StudioApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "designs");
        fs::create_directories(root / "outside");
        writeText(root / "designs" / "echo.json", exampleText("echo"));
        writeText(root / "outside" / "secret.json", "{\"secret\": true}");
        fs::create_symlink("../outside/secret.json", root / "designs" / "escape.json");
        fs::create_directory_symlink("../outside", root / "designs" / "away");
        fs::create_symlink("../outside/new.json", root / "designs" / "dangling.json");
        outsideBefore = snapshot(root / "outside");
        // Install looks for plug-ins with the same unique id in the hosts'
        // folders: none of this machine's may take part.
        fs::create_directories(root / "home");
        setenv("HOME", (root / "home").c_str(), 1);
        unsetenv("VST_PATH");
        unsetenv("LXVST_PATH");

        StudioOptions options;
        options.design = (root / "designs" / "echo.json").string();
        options.plugin = MORVANE_PLUGIN_PATH;
        options.installDir = (root / "install").string();
        server = std::make_unique<StudioServer>(options);
        port = server->bind();
        thread = std::thread([this] { server->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(60, 0);
        getOnceUp(*client, "/api/catalogue");
    }

    void TearDown() override {
        server->stop();
        thread.join();
        EXPECT_EQ(snapshot(root / "outside"), outsideBefore) << "a file outside the design's folder changed";
        EXPECT_FALSE(fs::exists(root / "designs" / "away" / "x.json"));
    }

    httplib::Result post(const std::string& path, const json& body) {
        return client->Post(path.c_str(), body.dump(), "application/json");
    }

    json echo() const { return json::parse(exampleText("echo")); }

    TempDir root;
    std::map<std::string, std::string> outsideBefore;
    std::unique_ptr<StudioServer> server;
    int port = 0;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(StudioApiTest, ServesThePageTheDesignTheFolderAndTheCatalogue) {
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);

    auto design = client->Get("/api/design");
    ASSERT_TRUE(design);
    ASSERT_EQ(design->status, 200) << design->body;
    const json reply = json::parse(design->body);
    EXPECT_EQ(reply["file"], "echo.json");
    EXPECT_EQ(reply["design"], echo());
    // Key order is the file's: a save writes the keys back where they were.
    EXPECT_EQ(design->body.find("\"description\""), design->body.find("\"design\":{") + 10);

    auto files = client->Get("/api/files");
    ASSERT_TRUE(files);
    EXPECT_EQ(json::parse(files->body)["files"], json::array({"echo.json"})) << "the link out is not listed";

    auto catalogue = client->Get("/api/catalogue");
    ASSERT_TRUE(catalogue);
    const json modules = json::parse(catalogue->body)["modules"];
    ASSERT_EQ(modules.size(), 18u);
    const json& vcf = modules[2];
    EXPECT_EQ(vcf["type"], "VCF");
    EXPECT_EQ(vcf["settings"][0]["name"], "cutoff");
    EXPECT_FALSE(vcf["switches"][0]["positions"].empty());
    EXPECT_EQ(modules[12]["pins"]["inputs"][0]["label"], "In");
}

TEST_F(StudioApiTest, ANewDesignIsTheInputWiredToTheOutputAndChecksClean) {
    StudioOptions options;
    options.design = (root / "designs" / "new.json").string();
    options.plugin = MORVANE_PLUGIN_PATH;
    StudioServer fresh(options);
    const int freshPort = fresh.bind();
    std::thread loop([&] { fresh.run(); });
    httplib::Client other("127.0.0.1", freshPort);
    httplib::Result design = getOnceUp(other, "/api/design");
    fresh.stop();
    loop.join();
    ASSERT_TRUE(design);
    const json reply = json::parse(design->body);
    EXPECT_EQ(reply["file"], "new.json");
    auto check = post("/api/check", {{"design", reply["design"]}});
    ASSERT_TRUE(check);
    const json result = json::parse(check->body);
    EXPECT_EQ(result["ok"], true) << check->body;
    EXPECT_EQ(result["reached"], json::array({true, true}));
    EXPECT_FALSE(fs::exists(root / "designs" / "new.json")) << "nothing is written before a save";
}

TEST_F(StudioApiTest, CheckGivesTheHostsViewOrTheFaultWithItsModuleOrWire) {
    auto good = post("/api/check", {{"design", echo()}});
    ASSERT_TRUE(good);
    ASSERT_EQ(good->status, 200);
    const json reply = json::parse(good->body);
    ASSERT_EQ(reply["ok"], true) << good->body;
    EXPECT_EQ(reply["info"]["effect"], "Morvane Echo");
    const json& time = reply["info"]["parameters"][0];
    EXPECT_EQ(time["name"], "Time");
    EXPECT_EQ(time["kind"], "DelayTime");
    EXPECT_EQ(time["unit"], "ms");
    EXPECT_EQ(time["display"], "350.0 ms");
    EXPECT_EQ(reply["info"]["parameters"][3]["entries"], json::array({"Off", "On"}));
    EXPECT_EQ(reply["reached"], json::array({true, true, true}));

    // An unwired module is not reached; the design still loads.
    json idle = echo();
    idle["modules"].push_back({{"type", "VCF"}});
    auto unreached = post("/api/check", {{"design", idle}});
    ASSERT_TRUE(unreached);
    EXPECT_EQ(json::parse(unreached->body)["reached"], json::array({true, true, true, false})) << unreached->body;

    struct Case {
        const char* what;
        std::function<void(json&)> change;
        json path;
        json module;
        json wire;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown module type", [](json& d) { d["modules"][2]["type"] = "Flanger"; }, "/modules/2/type", 2, nullptr,
         "unknown module type \"Flanger\""},
        {"a NUL in the text a message quotes", [](json& d) { d["modules"][2]["type"] = std::string("Fl\0anger", 8); },
         "/modules/2/type", 2, nullptr, "unknown module type \"Fl\\x00anger\"; the types are IN"},
        {"wire to a pin the module lacks", [](json& d) { d["wires"][1][1][1] = "9"; }, "/wires/1/1/1", nullptr, 1,
         "/wires/1/1/1: "},
        {"wire to a module nobody named", [](json& d) { d["wires"][0][1][0] = "nowhere"; }, "/wires/0/1/0", nullptr, 0,
         "nowhere"},
        {"setting the type does not have", [](json& d) { d["modules"][2]["settings"]["cutoff"] = 1; },
         "/modules/2/settings/cutoff", 2, nullptr, "cutoff"},
        {"nothing reaches OUT", [](json& d) { d["wires"] = json::array(); }, nullptr, nullptr, nullptr,
         "no path from IN"},
    };
    for (const Case& c : cases) {
        json design = echo();
        c.change(design);
        auto result = post("/api/check", {{"design", design}});
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, 200) << c.what;
        const json fault = json::parse(result->body);
        EXPECT_EQ(fault["ok"], false) << c.what;
        EXPECT_EQ(fault["path"], c.path) << c.what << ": " << result->body;
        EXPECT_EQ(fault["module"], c.module) << c.what;
        EXPECT_EQ(fault["wire"], c.wire) << c.what;
        EXPECT_NE(fault["error"].get<std::string>().find(c.message), std::string::npos) << c.what << ": " << fault;
    }
}

// The studio's check gives the design rules' warnings as the commands do,
// each with the JSON path of the value at fault.
TEST_F(StudioApiTest, CheckGivesTheDesignRulesWarningsWithTheirPaths) {
    for (const DesignTrap& trap : designTraps()) {
        SCOPED_TRACE(trap.fixture);
        auto result = post("/api/check", {{"design", json::parse(readText(trapFile(trap)))}});
        ASSERT_TRUE(result);
        const json reply = json::parse(result->body);
        ASSERT_EQ(reply["ok"], true) << result->body;
        bool found = false;
        for (const json& finding : reply["findings"]) {
            const std::string text = finding["subject"].get<std::string>() + ": " +
                                     finding["problem"].get<std::string>() + "; " +
                                     finding["instead"].get<std::string>();
            found = found || (finding["path"] == trap.path && text.find(trap.warning) != std::string::npos);
        }
        EXPECT_TRUE(found) << reply["findings"].dump(1);
        EXPECT_EQ(reply["warnings"].size(), reply["findings"].size());
    }
}

TEST_F(StudioApiTest, ParametersShowAndTakeTextAsThePluginDoes) {
    auto shown = post("/api/parameter", {{"design", echo()}, {"index", 1}, {"value", 0.5}});
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->status, 200) << shown->body;
    EXPECT_EQ(json::parse(shown->body)["display"], "50.000 %");

    auto typed = post("/api/parameter", {{"design", echo()}, {"index", 0}, {"text", "250"}});
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->status, 200) << typed->body;
    json reply = json::parse(typed->body);
    EXPECT_EQ(reply["display"], "250.0 ms");
    EXPECT_EQ(reply["clamped"], false);

    // A unit that is not the parameter's is said, as render --set says it.
    auto seconds = post("/api/parameter", {{"design", echo()}, {"index", 0}, {"text", "0.25s"}});
    ASSERT_TRUE(seconds);
    EXPECT_NE(json::parse(seconds->body)["unitWarning"].get<std::string>().find("the unit \"s\" is not this parameter's (ms)"),
              std::string::npos)
        << seconds->body;
    auto plain = post("/api/parameter", {{"design", echo()}, {"index", 0}, {"text", "250 ms"}});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(json::parse(plain->body)["unitWarning"].is_null()) << plain->body;

    auto clamped = post("/api/parameter", {{"design", echo()}, {"index", 1}, {"text", "400"}});
    ASSERT_TRUE(clamped);
    reply = json::parse(clamped->body);
    EXPECT_EQ(reply["clamped"], true) << clamped->body;
    EXPECT_EQ(reply["value"], 1.0);

    auto entry = post("/api/parameter", {{"design", echo()}, {"index", 3}, {"text", "off"}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(json::parse(entry->body)["display"], "Off") << entry->body;
}

TEST_F(StudioApiTest, RenderGivesTheFloatWavOfTheRealPlugin) {
    const json signal = {{"kind", "impulse"}, {"length", 0.5}};
    auto rendered =
        post("/api/render", {{"design", echo()}, {"signal", signal}, {"tail", 0.25}, {"set", {{"Time", "100"}}}});
    ASSERT_TRUE(rendered);
    ASSERT_EQ(rendered->status, 200) << rendered->body;
    EXPECT_EQ(rendered->get_header_value("Content-Type"), "audio/wav");
    EXPECT_TRUE(json::parse(rendered->get_header_value("X-Morvane-Notes")).is_array());
    writeText(root / "out.wav", rendered->body);
    const Audio audio = readAudio((root / "out.wav").string());
    EXPECT_EQ(audio.format, SampleFormat::Float);
    ASSERT_EQ(audio.frames(), 36000u);
    // The impulse, then its echo 100 ms later at the echo level.
    EXPECT_NE(audio.samples[0], 0.0f);
    EXPECT_NE(audio.samples[4800], 0.0f);
    EXPECT_EQ(audio.samples[2400], 0.0f);

    // An uploaded file replaces the signal and sets the rate.
    Audio input;
    input.rate = 44100;
    input.samples.assign(4410, 0.0f);
    input.samples[0] = 0.5f;
    writeAudio((root / "in.wav").string(), input);
    auto uploaded = post("/api/render", {{"design", echo()}, {"input", base64(readText(root / "in.wav"))}});
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 200) << uploaded->body;
    writeText(root / "up.wav", uploaded->body);
    const Audio back = readAudio((root / "up.wav").string());
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.frames(), 4410u);
}

// Silence in FLAC, written a block at a time: a few kilobytes a minute
// however many channels, so a small upload that decodes to a lot.
void writeFlacSilence(const fs::path& path, int channels, int rate, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<float> block(static_cast<std::size_t>(channels) * 65536, 0.0f);
    for (auto left = static_cast<sf_count_t>(seconds * rate); left > 0; left -= 65536) {
        sf_writef_float(file, block.data(), std::min<sf_count_t>(left, 65536));
    }
    sf_close(file);
}

TEST_F(StudioApiTest, AnUploadIsJudgedByWhatItDecodesToAndNamedAsTheUserKnowsIt) {
    // 16 s of 8 channels at 192 kHz: 25 million samples, more than the
    // longest stereo signal, refused from the header.
    writeFlacSilence(root / "wide.flac", 8, 192000, 16.0);
    ASSERT_LT(fs::file_size(root / "wide.flac"), 1u << 20);
    auto wide = post("/api/render", {{"design", echo()}, {"input", base64(readText(root / "wide.flac"))}});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->status, 413) << wide->body;
    EXPECT_NE(wide->body.find("decodes to 3072000 frames of 8 channels"), std::string::npos) << wide->body;

    // A file shorter than its header says renders what it has, with a note
    // that names the upload, never the server's scratch copy.
    Audio input;
    input.rate = 44100;
    input.samples.assign(4410, 0.25f);
    writeAudio((root / "in.wav").string(), input);
    const std::string whole = readText(root / "in.wav");
    const std::string cut = base64(whole.substr(0, whole.size() - 4000));
    struct Case {
        json name;
        const char* label;
    };
    for (const Case& c : {Case{nullptr, "the uploaded audio ends after 3410 of the 4410 frames"},
                          Case{"take 1.wav", "'take 1.wav' ends after 3410"},
                          Case{"/home/someone/take 2.wav", "'take 2.wav' ends after 3410"}}) {
        json body = {{"design", echo()}, {"input", cut}};
        if (!c.name.is_null()) body["inputName"] = c.name;
        auto rendered = post("/api/render", body);
        ASSERT_TRUE(rendered);
        ASSERT_EQ(rendered->status, 200) << rendered->body;
        const std::string notes = rendered->get_header_value("X-Morvane-Notes");
        EXPECT_NE(notes.find(c.label), std::string::npos) << notes;
        EXPECT_EQ(notes.find("dlx-studio"), std::string::npos) << notes;
    }
}

TEST_F(StudioApiTest, SaveOpenDlxAndInstall) {
    json design = echo();
    design["modules"][2]["position"] = {{"x", 120}, {"y", 80}};
    auto saved = post("/api/save", {{"file", "copy.json"}, {"design", design}});
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    auto opened = client->Get("/api/open?file=copy.json");
    ASSERT_TRUE(opened);
    EXPECT_EQ(json::parse(opened->body)["design"], design);

    // The position is for the page only: the DLX bytes are the same.
    auto dlx = post("/api/dlx", {{"design", design}, {"file", "copy.json"}});
    ASSERT_TRUE(dlx);
    ASSERT_EQ(dlx->status, 200) << dlx->body;
    const BuiltDesign built = buildDesign(echo());
    EXPECT_EQ(dlx->body, std::string(built.bytes.begin(), built.bytes.end()));
    EXPECT_EQ(dlx->get_header_value("Content-Disposition"), "attachment; filename=\"copy.dlX\"");

    auto installed = post("/api/install", {{"design", design}, {"name", "MyEcho"}});
    ASSERT_TRUE(installed);
    ASSERT_EQ(installed->status, 200) << installed->body;
    EXPECT_TRUE(fs::exists(root / "install" / "MyEcho.so"));
    EXPECT_TRUE(fs::exists(root / "install" / "MyEcho.sX"));
    auto again = post("/api/install", {{"design", design}, {"name", "MyEcho"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    auto forced = post("/api/install", {{"design", design}, {"name", "MyEcho"}, {"force", true}});
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->status, 200) << forced->body;

    // A link of the plug-in's name is a name taken, and forced, the link is
    // replaced: the file it named, outside, is left alone (TearDown looks).
    fs::create_symlink("../outside/secret.json", root / "install" / "Linked.so");
    auto linked = post("/api/install", {{"design", design}, {"name", "Linked"}});
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->status, 409) << linked->body;
    auto linkedForced = post("/api/install", {{"design", design}, {"name", "Linked"}, {"force", true}});
    ASSERT_TRUE(linkedForced);
    EXPECT_EQ(linkedForced->status, 200) << linkedForced->body;
    EXPECT_FALSE(fs::is_symlink(root / "install" / "Linked.so"));
    EXPECT_TRUE(isInstalledPlugin(root / "install" / "Linked.so"));

    // LV2 and CLAP go where --install-dir says, as `dlx install --format` puts them, and a
    // second install of either is a question first.
    for (const auto& [format, file] : {std::pair{"lv2", "MyEcho.lv2/MyEcho.sX"}, std::pair{"clap", "MyEcho.claX"}}) {
        const json body = {{"design", design}, {"name", "MyEcho"}, {"format", format}};
        auto made = post("/api/install", body);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << made->body;
        EXPECT_EQ(json::parse(made->body)["format"], format);
        EXPECT_TRUE(fs::exists(root / "install" / file)) << file;
        auto second = post("/api/install", body);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->status, 409) << format;
        json forcedBody = body;
        forcedBody["force"] = true;
        EXPECT_EQ(post("/api/install", forcedBody)->status, 200) << format;
    }
}

TEST_F(StudioApiTest, BadRequestsGetAStatusAndAMessage) {
    const std::string echoBody = json{{"design", echo()}}.dump();
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        std::string body;
        httplib::Headers headers;
        int status;
        const char* message;
    };
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases = {
        {"malformed JSON", "POST", "/api/check", "{\"design\": {", {}, 400, "not valid JSON"},
        {"not an object", "POST", "/api/check", "[1]", {}, 400, "must be a JSON object"},
        {"a number past a double",
         "POST",
         "/api/check",
         R"({"design": {"programs": 1e400}})",
         {},
         400,
         "the body at /design/programs: 1e400 is beyond the range of any number"},
        {"a file with a number past a double",
         "GET",
         "/api/open?file=huge.json",
         "",
         {},
         422,
         "huge.json: /programs: -1e400 is beyond the range of any number"},
        {"no design", "POST", "/api/check", "{}", {}, 400, "\"design\" object"},
        {"deep nesting",
         "POST",
         "/api/check",
         std::string(100000, '[') + std::string(100000, ']'),
         {},
         400,
         "nests deeper"},
        {"huge body", "POST", "/api/check", std::string(33u << 20, ' '), {}, 413, "32 MiB"},
        {"parent folder", "GET", "/api/open?file=../outside/secret.json", "", {}, 400, "plain file name"},
        {"absolute path", "GET", "/api/open?file=/etc/passwd", "", {}, 400, "plain file name"},
        {"encoded traversal", "GET", "/api/open?file=..%2Foutside%2Fsecret.json", "", {}, 400, "plain file name"},
        {"link out of the folder", "GET", "/api/open?file=escape.json", "", {}, 403, "leads outside"},
        {"missing file", "GET", "/api/open?file=none.json", "", {}, 404, "not in the design's folder"},
        {"save through a link", "POST", "/api/save", R"({"file":"escape.json","design":{}})", {}, 403, "leads outside"},
        {"save through a link to nothing yet",
         "POST",
         "/api/save",
         R"({"file":"dangling.json","design":{}})",
         {},
         403,
         "leads nowhere"},
        {"save into a linked folder",
         "POST",
         "/api/save",
         R"({"file":"away/x.json","design":{}})",
         {},
         400,
         "plain file name"},
        {"save a hidden file", "POST", "/api/save", R"({"file":".x.json","design":{}})", {}, 400, "plain file name"},
        {"save not JSON", "POST", "/api/save", R"({"file":"x.txt","design":{}})", {}, 400, "ending in .json"},
        {"foreign Host", "GET", "/api/design", "", {{"Host", "evil.example:" + std::to_string(port)}}, 403, "Host"},
        {"Host on another port", "GET", "/", "", {{"Host", "localhost:1"}}, 403, "Host"},
        {"foreign Origin",
         "POST",
         "/api/save",
         R"({"file":"x.json","design":{}})",
         {{"Origin", "http://evil.example"}},
         403,
         "another site"},
        {"null Origin", "POST", "/api/check", echoBody, {{"Origin", "null"}}, 403, "another site"},
        {"unknown endpoint", "GET", "/api/nothing", "", {}, 404, "no such"},
        {"unknown page file", "GET", "/../../etc/passwd", "", {}, 404, "no such"},
        {"parameter out of range",
         "POST",
         "/api/parameter",
         json{{"design", echo()}, {"index", 9}, {"value", 0.5}}.dump(),
         {},
         400,
         "\"index\" must be from 0 to 3"},
        {"parameter value above 1",
         "POST",
         "/api/parameter",
         json{{"design", echo()}, {"index", 0}, {"value", 2}}.dump(),
         {},
         400,
         "\"value\" must be from 0 to 1"},
        {"text the plug-in refuses",
         "POST",
         "/api/parameter",
         json{{"design", echo()}, {"index", 0}, {"text", "soon"}}.dump(),
         {},
         400,
         "does not take \"soon\""},
        {"typed text cut at a NUL",
         "POST",
         "/api/parameter",
         json{{"design", echo()}, {"index", 0}, {"text", std::string("250\0x", 5)}}.dump(),
         {},
         400,
         "holds a NUL character"},
        {"render set cut at a NUL",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"set", {{"Time", std::string("250\0x", 5)}}}}.dump(),
         {},
         400,
         "holds a NUL character"},
        {"render too long",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"signal", {{"length", 50}}}, {"tail", 20}}.dump(),
         {},
         400,
         "60 s"},
        {"render signal unknown",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"signal", {{"kind", "chirp"}}}}.dump(),
         {},
         400,
         "impulse, sine, sweep or noise"},
        {"render unknown parameter",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"set", {{"Nope", "1"}}}}.dump(),
         {},
         400,
         "no parameter is named \"Nope\""},
        {"render program out of range",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"program", 3}}.dump(),
         {},
         400,
         "program 3: the design has 1 program(s)"},
        {"upload not base64",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"input", "@@@@"}}.dump(),
         {},
         400,
         "not base64"},
        {"upload not audio",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"input", base64("RIFFjunkjunk")}}.dump(),
         {},
         400,
         "the uploaded audio"},
        {"upload too large",
         "POST",
         "/api/render",
         json{{"design", echo()}, {"input", std::string(28u << 20, 'A')}}.dump(),
         {},
         413,
         "larger than 20 MiB"},
        {"install name with a folder",
         "POST",
         "/api/install",
         json{{"design", echo()}, {"name", "../x"}}.dump(),
         {},
         400,
         "\"name\" must be"},
        {"install in a format there is none of",
         "POST",
         "/api/install",
         json{{"design", echo()}, {"name", "x"}, {"format", "au"}}.dump(),
         {},
         400,
         "\"format\" must be"},
        {"dlx of a broken design",
         "POST",
         "/api/dlx",
         [&] {
             json d = echo();
             d["modules"] = json::array();
             return json{{"design", d}}.dump();
         }(),
         {},
         400,
         "/modules: "},
    };
    writeText(root / "designs" / "huge.json", R"({"effect": "Huge", "programs": -1e400})");
    for (const Case& c : cases) {
        httplib::Result result = std::string(c.method) == "GET"
                                     ? client->Get(c.path.c_str(), c.headers)
                                     : client->Post(c.path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(result) << c.what << ": no answer (" << httplib::to_string(result.error()) << ")";
        EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
        const json error = json::parse(result->body, nullptr, false);
        if (!error.is_object() || !error.contains("error")) {
            ADD_FAILURE() << c.what << ": not an error body: " << result->body;
            continue;
        }
        EXPECT_NE(error["error"].get<std::string>().find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // The same-origin page and the other loopback names pass.
    for (const std::string host : {"localhost:", "127.0.0.1:", "[::1]:"}) {
        auto result = client->Get(
            "/api/files", {{"Host", host + std::to_string(port)}, {"Origin", "http://" + host + std::to_string(port)}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << host;
    }
    // Nothing the refused requests named was written.
    EXPECT_FALSE(fs::exists(root / "designs" / "x.json"));
    EXPECT_FALSE(fs::exists(root / "install"));
}

// Bound to another address, an IP literal with the port passes as well (no
// DNS name can be rebound to one); a name never does.
TEST(StudioRequestRules, HostAndOriginByBoundAddress) {
    struct Case {
        const char* listen;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", "localhost:8080", true},
        {"127.0.0.1", "LocalHost:8080", true},
        {"127.0.0.1", "[::1]:8080", true},
        {"127.0.0.1", "localhost:8081", false},
        {"127.0.0.1", "localhost", false},
        {"127.0.0.1", "192.168.1.5:8080", false},
        {"127.0.0.1", "localhost.evil.com:8080", false},
        {"127.0.0.1", "127.0.0.1:08080x", false},
        {"0.0.0.0", "192.168.1.5:8080", true},
        {"0.0.0.0", "[fe80::1]:8080", true},
        {"0.0.0.0", "studio.example:8080", false},
        {"0.0.0.0", "192.168.1.5:99999999", false},
    };
    for (const Case& c : cases) {
        const RequestRules rules{c.listen, 8080};
        EXPECT_EQ(rules.hostAllowed(c.host), c.allowed) << c.listen << " " << c.host;
        EXPECT_EQ(rules.originAllowed(std::string("http://") + c.host), c.allowed) << c.listen << " " << c.host;
        EXPECT_FALSE(rules.originAllowed(std::string("https://") + c.host)) << c.host;
    }
    EXPECT_FALSE((RequestRules{"127.0.0.1", 8080}.originAllowed("null")));
}

// Random and mutated requests for a few seconds: every one gets an answer,
// the server still serves afterwards, and only plain JSON files appear in
// the design's folder.
TEST_F(StudioApiTest, SurvivesAFuzzOfItsApi) {
    const std::string echoText = json{{"design", echo()}, {"file", "fuzz.json"}, {"index", 0}, {"text", "1"}}.dump();
    const std::vector<std::string> paths = {"/api/check",  "/api/parameter",  "/api/save",  "/api/dlx",
                                            "/api/render", "/api/open?file=", "/api/files", "/"};
    const std::vector<std::string> pieces = {"..",
                                             "/",
                                             "%2e%2e%2f",
                                             "\\",
                                             "{",
                                             "}",
                                             "[",
                                             "]",
                                             "\"",
                                             "null",
                                             "1e999",
                                             "-1",
                                             ":",
                                             ",",
                                             "\\u0000",
                                             "escape.json",
                                             "dangling.json",
                                             "\xff",
                                             "\"file\":\"../x.json\"",
                                             "\"length\":1e9"};
    std::mt19937 random(12345);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int requests = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        std::string body = echoText;
        const std::size_t edits = 1 + pick(6);
        for (std::size_t e = 0; e < edits && !body.empty(); ++e) {
            const std::size_t at = pick(body.size());
            switch (pick(4)) {
            case 0:
                body.erase(at, 1 + pick(20));
                break;
            case 1:
                body.insert(at, pieces[pick(pieces.size())]);
                break;
            case 2:
                body[at] = static_cast<char>(random());
                break;
            default:
                body = body.substr(0, at);
                break;
            }
        }
        std::string path = paths[pick(paths.size())];
        if (path.back() == '=')
            path += percentEncoded(pieces[pick(pieces.size())] + "x.json");
        else if (path == "/")
            path += pieces[pick(pieces.size())];
        auto result = path.rfind("/api/open", 0) == 0 || path == "/api/files" || path[1] != 'a'
                          ? client->Get(path.c_str())
                          : client->Post(path.c_str(), body, "application/json");
        ASSERT_TRUE(result) << path << " got no answer: " << body;
        EXPECT_LT(result->status, 500) << path << ": " << result->body << "\nfor: " << body;
        ++requests;
    }
    auto alive = client->Get("/api/catalogue");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
    for (const auto& entry : fs::directory_iterator(root / "designs")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "away" || (name.size() > 5 && name.substr(name.size() - 5) == ".json")) << name;
    }
    std::printf("fuzz: %d requests\n", requests);
}

}  // namespace
}  // namespace morvane::dlx::test
