// The studio as an instrument: one studio per port, New's fresh design, and
// listening through the real plug-in, whose stream is the offline render
// with the same timed changes, sample for sample.
#include <gtest/gtest.h>
#include <httplib.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "dlx/audio.h"
#include "dlx/commands.h"
#include "dlx/design_json.h"
#include "dlx/tool_error.h"
#include "dlx/studio/new_design.h"
#include "dlx/studio/studio.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using json = nlohmann::json;

// Parses the file again on each call, so a test may edit the design it gets without changing what
// the next call returns.
json example(const std::string& name) {
    return json::parse(readText(fs::path(MORVANE_EXAMPLES_DIR) / (name + ".json")));
}

// Each test gets a server of its own, running on its own thread over a temporary directory, and
// one HTTP client for the test's requests. The tests play a session over HTTP, collect its
// samples, and hold them against renderDesign called directly in this process with the same design
// and changes.
class StudioListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME is pointed into the temporary directory and the two plug-in path variables are
        // cleared, so that lookups through them do not depend on the machine running the test.
        // This comes before the server thread starts, because setenv must not run while another
        // thread may be reading the environment.
        fs::create_directories(root / "home");
        setenv("HOME", (root / "home").c_str(), 1);
        unsetenv("VST_PATH");
        unsetenv("LXVST_PATH");
        writeText(root / "echo.json", example("echo").dump());
        options.design = (root / "echo.json").string();
        options.plugin = MORVANE_PLUGIN_PATH;
        options.installDir = (root / "install").string();
        server = std::make_unique<StudioServer>(options);
        // bind() runs on the test's thread, before run() gets its own, so the port is known before
        // the client is made and a ToolError from binding is reported as this test's failure.
        // Thrown on the new thread it would end the process.
        port = server->bind();
        thread = std::thread([this] { server->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(60, 0);
        // Waits for the server to answer, at most 200 tries with 10 ms between them, about two
        // seconds of sleep. A Result is false only when no response came, so a reply with any
        // status ends the wait.
        for (int i = 0; i < 200 && !client->Get("/api/catalogue"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override {
        // stop() has to come before join(): the thread is inside run(), and join() waits until
        // that returns. The join is needed too, since destroying a std::thread that is still
        // joinable terminates the process.
        server->stop();
        thread.join();
    }

    // The Result is empty when no response came, so it has to be tested before its status or body
    // is read through the arrow.
    httplib::Result post(const std::string& path, const json& body) {
        return client->Post(path.c_str(), body.dump(), "application/json");
    }

    // The next frames of a session's stream, as floats.
    std::vector<float> audio(const std::string& id, std::size_t from, std::size_t frames, int* status = nullptr) {
        // `from` is the frame the caller expects next, counted from the start of the session. The
        // body is raw floats in the machine's own byte order, one per frame for the designs played
        // here, so 4096 frames arrive as 16384 bytes.
        auto reply = client->Get(
            ("/api/listen/audio?id=" + id + "&from=" + std::to_string(from) + "&frames=" + std::to_string(frames))
                .c_str());
        // An empty vector can mean a refusal, no response, or a 200 without frames yet; `status`
        // tells them apart, with -1 for no response.
        if (status) *status = reply ? reply->status : -1;
        std::vector<float> samples;
        if (!reply || reply->status != 200) return samples;
        samples.resize(reply->body.size() / sizeof(float));
        // Copied rather than cast, since the body is a string of bytes and reading it through a
        // float pointer would break the aliasing rules.
        if (!samples.empty()) std::memcpy(samples.data(), reply->body.data(), samples.size() * sizeof(float));
        return samples;
    }

    // Declared first and so destroyed last: the directory outlives the server and the client that
    // are declared after it.
    TempDir root;
    StudioOptions options;
    std::unique_ptr<StudioServer> server;
    int port = 0;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(StudioListenTest, ASecondStudioOnAPortInUseIsRefused) {
    // A copy of the fixture's options that differs only in the port, which is the one the running
    // server was given. The refusal must come from bind() itself, as run() is not called on this
    // second server.
    StudioOptions second = options;
    second.port = port;
    StudioServer other(second);
    try {
        other.bind();
        FAIL() << "a second studio bound port " << port;
    } catch (const ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
}

TEST_F(StudioListenTest, NewGivesACleanDesignUnderAnIdNoInstalledPluginUses) {
    int asked = 0;
    // The callback stands in for the check whether an id is taken. It says yes to the first five
    // candidates and no to the sixth, so exactly six calls show that the search goes on past taken
    // ids and stops at the first free one.
    const std::string id = freshUniqueId([&](const std::string&) { return ++asked <= 5; });
    EXPECT_EQ(asked, 6) << "ids are tried until one is free";
    EXPECT_EQ(id.size(), 4u);

    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto fresh = client->Get("/api/new");
        ASSERT_TRUE(fresh);
        ASSERT_EQ(fresh->status, 200) << fresh->body;
        const json design = json::parse(fresh->body)["design"];
        ids.insert(design["uniqueId"].get<std::string>());
        // The new design goes back through the server's own check, so New has to give something
        // that is valid as it stands, with one parameter already in it.
        auto check = post("/api/check", {{"design", design}});
        ASSERT_TRUE(check);
        const json result = json::parse(check->body);
        EXPECT_EQ(result["ok"], true) << check->body;
        EXPECT_EQ(result["info"]["parameters"].size(), 1u);
    }
    // Asks only that the three ids are not all the same, so a single chance repeat among them does
    // not fail the test.
    EXPECT_GT(ids.size(), 1u) << "every New gets its own id";
}

// The page's Feedback slider, as the server hears it: the stream after the
// change is the offline render with the change at the frame the server
// named, bit for bit.
TEST_F(StudioListenTest, TheStreamIsTheRenderWithTheSameTimedChanges) {
    // One second at 48000 frames a second makes a loop of 48000 frames. The test reads 8192 + 8192
    // + 16384 = 32768 of them, so it stays inside the first pass and can be compared with a render
    // that does not loop.
    const json signal = {{"kind", "impulse"}, {"length", 1.0}};
    auto started = post("/api/listen/start", {{"design", example("echo")}, {"signal", signal}, {"rate", 48000}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const json session = json::parse(started->body);
    const std::string id = session["id"];
    ASSERT_EQ(session["block"], 512);
    ASSERT_EQ(session["loopFrames"], 48000);

    std::vector<float> heard = audio(id, 0, 8192);
    ASSERT_EQ(heard.size(), 8192u);
    auto set = post("/api/listen/set", {{"id", id}, {"index", 1}, {"value", 0.8}});
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    // 8192 is 16 blocks of 512, so the stream already stands on a block boundary and the change
    // takes effect at the very next frame to be read.
    EXPECT_EQ(json::parse(set->body)["frame"], 8192) << "the change lands on the next block";
    post("/api/listen/set", {{"id", id}, {"index", 2}, {"value", 0.3}});
    std::vector<float> more = audio(id, 8192, 8192);
    // A retry of the last request gets the same frames again.
    EXPECT_EQ(audio(id, 8192, 8192), more);
    // Only the first reply is added, not the retry's, so that `heard` holds each frame once and
    // its index stays equal to the frame number.
    heard.insert(heard.end(), more.begin(), more.end());
    post("/api/listen/set", {{"id", id}, {"index", 1}, {"value", 0.1}});
    more = audio(id, 16384, 16384);
    heard.insert(heard.end(), more.begin(), more.end());

    auto listed = client->Get(("/api/listen/changes?id=" + id).c_str());
    ASSERT_TRUE(listed);
    const json changes = json::parse(listed->body)["changes"];
    // Three changes were set, and the repeated audio request must not have added to them. The two
    // set between the first reads come before the one at 16384.
    ASSERT_EQ(changes.size(), 3u) << listed->body;
    EXPECT_EQ(changes[0]["frame"], 8192);
    EXPECT_EQ(changes[0]["parameter"], "Feedback");
    EXPECT_EQ(changes[2]["frame"], 16384);

    DesignInput design;
    BuiltDesign built = buildDesign(example("echo"));
    design.bytes = built.bytes;
    design.presets = built.presets;
    design.checked = checkDesign(design.bytes);
    GeneratedSignal spec;
    spec.shape = SignalShape::Impulse;
    spec.seconds = 1.0;
    RenderSetup setup;
    // The server's list is handed over as it came, which also shows that what a session reports
    // can be read back as a list of timed changes.
    setup.changes = parseTimedChanges(changes.dump(), "the session's changes");
    const Audio offline = renderDesign(design, MORVANE_PLUGIN_PATH, "listen", generateSignal(spec), setup,
                                       [](const std::string&, bool) {});
    ASSERT_GE(offline.samples.size(), heard.size());
    // The render may run on past what was streamed, so only its first heard.size() samples are
    // compared.
    const std::vector<float> expected(offline.samples.begin(), offline.samples.begin() + heard.size());
    // Compares bytes, not values: == on floats would let 0.0 pass for -0.0, and the stream is
    // meant to be identical to the last bit.
    EXPECT_TRUE(std::memcmp(heard.data(), expected.data(), heard.size() * sizeof(float)) == 0)
        << "the stream differs from the offline render";

    // The counterpart of the match above. If both paths ignored the changes they would still
    // agree, so a render without changes has to come out different.
    setup.changes.clear();
    const Audio unchanged = renderDesign(design, MORVANE_PLUGIN_PATH, "listen", generateSignal(spec), setup,
                                         [](const std::string&, bool) {});
    EXPECT_NE(std::vector<float>(unchanged.samples.begin(), unchanged.samples.begin() + heard.size()), heard)
        << "the changes are heard";
}

// A setting or switch edit plays in the running instance from the next
// block (noise, so that every frame tells), recorded so that the offline render with the list is the stream;
// one the instance cannot play as the edited design would is refused.
TEST_F(StudioListenTest, ASettingOrSwitchPlaysInTheRunningInstance) {
    const json signal = {{"kind", "noise"}, {"length", 1.0}};
    auto started = post("/api/listen/start", {{"design", example("echo")}, {"signal", signal}, {"rate", 48000}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string id = json::parse(started->body)["id"];
    std::vector<float> heard = audio(id, 0, 4096);
    // Names a slot of a module where the other test names a parameter by its index. The stream has
    // given 4096 frames, 8 blocks, so the edit lands at 4096 and the switch further down at 8192.
    auto set = post("/api/listen/set", {{"id", id}, {"module", 1}, {"setting", 0}, {"value", 0.5}});
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(json::parse(set->body)["frame"], 4096);
    std::vector<float> more = audio(id, 4096, 4096);
    heard.insert(heard.end(), more.begin(), more.end());
    ASSERT_EQ(post("/api/listen/set", {{"id", id}, {"module", 2}, {"switch", 4}, {"value", 0}})->status, 200);
    more = audio(id, 8192, 8192);
    heard.insert(heard.end(), more.begin(), more.end());

    // A 409 is for an edit that is well formed but that the running instance cannot play. A 400 is
    // for a request that is wrong in itself: a module that is not there, neither or both of
    // setting and switch, a value of 2.0, or no value at all.
    const std::vector<std::pair<json, int>> refused = {
        {{{"module", 2}, {"setting", 7}, {"value", 0.5}}, 409},  // the delay's line
        {{{"module", 2}, {"setting", 5}, {"value", 0.5}}, 409},  // a slot the reference does not list
        {{{"module", 9}, {"setting", 0}, {"value", 0.5}}, 400},
        {{{"module", 1}, {"value", 0.5}}, 400},
        {{{"module", 1}, {"setting", 0}, {"switch", 0}, {"value", 0.5}}, 400},
        {{{"module", 1}, {"setting", 0}, {"value", 2.0}}, 400},
        {{{"module", 1}, {"setting", 0}}, 400},
    };
    // Taken by copy, because the session's id is added to each body and the table is const.
    for (auto [body, status] : refused) {
        body["id"] = id;
        auto reply = post("/api/listen/set", body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status) << body.dump() << ": " << reply->body;
    }

    auto listed = client->Get(("/api/listen/changes?id=" + id).c_str());
    ASSERT_TRUE(listed);
    const json changes = json::parse(listed->body)["changes"];
    // Equality with the whole list also shows that none of the seven refused edits was recorded.
    EXPECT_EQ(changes, json::parse(R"([{"frame": 4096, "module": 1, "setting": 0, "value": 0.5},
                                       {"frame": 8192, "module": 2, "switch": 4, "value": 0}])"));

    DesignInput design;
    BuiltDesign built = buildDesign(example("echo"));
    design.bytes = built.bytes;
    design.presets = built.presets;
    design.checked = checkDesign(design.bytes);
    GeneratedSignal spec;
    spec.shape = SignalShape::Noise;
    spec.seconds = 1.0;
    RenderSetup setup;
    setup.changes = parseTimedChanges(changes.dump(), "the session's changes");
    // Holds `setup` by reference, so each call renders with the changes as they stand at that
    // moment; the steps below edit the list and render again.
    const auto render = [&] {
        return renderDesign(design, MORVANE_PLUGIN_PATH, "listen", generateSignal(spec), setup,
                            [](const std::string&, bool) {});
    };
    const Audio offline = render();
    ASSERT_GE(offline.samples.size(), heard.size());
    EXPECT_TRUE(std::memcmp(heard.data(), offline.samples.data(), heard.size() * sizeof(float)) == 0)
        << "the stream differs from the offline render";
    // Keeps the setting change at 4096 and drops the switch at 8192. The two renders can then
    // differ from frame 8192 on only through the switch, which is the stretch compared.
    setup.changes.resize(1);
    const Audio levelOnly = render();
    EXPECT_NE(std::vector<float>(levelOnly.samples.begin() + 8192, levelOnly.samples.begin() + heard.size()),
              std::vector<float>(heard.begin() + 8192, heard.end()))
        << "the switch is heard";
    setup.changes.clear();
    const Audio unchanged = render();
    // Compares frames 4096 to 8191 only, where the setting was in force and the switch had not yet
    // been thrown, so a difference there comes from the setting alone.
    EXPECT_NE(std::vector<float>(unchanged.samples.begin() + 4096, unchanged.samples.begin() + 8192),
              std::vector<float>(heard.begin() + 4096, heard.begin() + 8192))
        << "the level is heard";

    // The plug-in itself refuses a delay's line, which only a restart may resize.
    setup.changes = parseTimedChanges(R"([{"frame": 0, "module": 2, "setting": 7, "value": 0.5}])", "c.json");
    // The list is parsed on its own line before this one, so the error has to come from rendering:
    // setting 7 is a valid slot number to the parser.
    EXPECT_THROW(render(), ToolError);
}

// A live source: the page sends its input in numbered stretches, the stream
// gives only the blocks whose input has come, and what it gives is the
// offline render of that input.
TEST_F(StudioListenTest, ALiveInputIsRenderedAsItComes) {
    auto started = post("/api/listen/start", {{"design", example("echo")}, {"source", "microphone"}, {"rate", 48000}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const json session = json::parse(started->body);
    const std::string id = session["id"];
    EXPECT_EQ(session["inputs"], 1);
    EXPECT_EQ(session["live"], true);
    EXPECT_EQ(audio(id, 0, 4096).size(), 0u) << "no input yet, no frames";

    // Serves both as the source of the uploaded stretches and as the input of the offline render,
    // so the two sides work from the same samples.
    Audio sent;
    sent.rate = 48000;
    GeneratedSignal spec;
    spec.shape = SignalShape::Noise;
    spec.seconds = 0.5;
    sent.samples = generateSignal(spec).samples;  // 24000 frames
    // `from` is both the frame number told to the server and the offset into `sent`. The two agree
    // because the session has one input, hence one float per frame.
    auto send = [&](std::size_t from, std::size_t frames) {
        const std::string body(reinterpret_cast<const char*>(sent.samples.data() + from), frames * sizeof(float));
        return client->Post(("/api/listen/input?id=" + id + "&from=" + std::to_string(from)).c_str(), body,
                            "application/octet-stream");
    };
    ASSERT_EQ(send(0, 3000)->status, 200);
    EXPECT_EQ(send(0, 3000)->status, 200) << "a retry is taken once";
    // The server has frames 0 to 2999 and expects 3000 next; a stretch from 5000 would leave 2000
    // frames unknown.
    EXPECT_EQ(send(5000, 100)->status, 409) << "a gap";
    std::vector<float> heard = audio(id, 0, 4096);
    // 3000 frames hold five whole blocks of 512, which is 2560; the other 440 wait until the next
    // stretch completes their block.
    EXPECT_EQ(heard.size(), 2560u) << "the whole blocks whose input came";
    ASSERT_EQ(send(3000, 21000)->status, 413) << "more than one stretch at once";
    // Starts again at 3000, since the refused stretch must have left nothing behind. Seven
    // stretches of 3000 bring the input to 24000 frames.
    for (std::size_t at = 3000; at < 24000; at += 3000) ASSERT_EQ(send(at, 3000)->status, 200);
    for (std::size_t got = heard.size(); got < 23552;) {
        const std::vector<float> more = audio(id, got, 16384);
        // Ends the test when nothing comes; without it `got` would stay where it is and the loop
        // would never finish.
        ASSERT_FALSE(more.empty());
        heard.insert(heard.end(), more.begin(), more.end());
        got = heard.size();
    }
    EXPECT_EQ(heard.size(), 23552u);  // 46 blocks; the last 448 frames wait for more

    DesignInput design;
    BuiltDesign built = buildDesign(example("echo"));
    design.bytes = built.bytes;
    design.presets = built.presets;
    design.checked = checkDesign(design.bytes);
    const Audio offline =
        renderDesign(design, MORVANE_PLUGIN_PATH, "listen", sent, RenderSetup{}, [](const std::string&, bool) {});
    ASSERT_GE(offline.samples.size(), heard.size());
    EXPECT_TRUE(std::memcmp(heard.data(), offline.samples.data(), heard.size() * sizeof(float)) == 0)
        << "the stream differs from the offline render of what was sent";

    // Input for a looped session, or of broken frames, is refused.
    auto loop = post("/api/listen/start", {{"design", example("echo")}, {"rate", 48000}});
    const std::string loopId = json::parse(loop->body)["id"];
    // Eight bytes are two whole floats, sent from frame 0, so the kind of session is the one thing
    // left to refuse.
    EXPECT_EQ(client
                  ->Post(("/api/listen/input?id=" + loopId + "&from=0").c_str(), std::string(8, '\0'),
                         "application/octet-stream")
                  ->status,
              409);
    // 24000 is the frame this session expects next, so the position is right and the refusal is
    // for the length: six bytes are one float and a half.
    EXPECT_EQ(client
                  ->Post(("/api/listen/input?id=" + id + "&from=24000").c_str(), std::string(6, '\0'),
                         "application/octet-stream")
                  ->status,
              400);
    EXPECT_EQ(post("/api/listen/start", {{"design", example("echo")}, {"source", "radio"}})->status, 400);
}

TEST(TimedChanges, AListIsReadOrRefusedWithTheReason) {
    const auto changes = parseTimedChanges(
        R"([{"frame": 0, "parameter": "Time", "text": "250"}, {"frame": 512, "parameter": "Feedback", "value": 0.85}])",
        "--changes c.json");
    ASSERT_EQ(changes.size(), 2u);
    // An entry with "text" is marked as typed and keeps its string as written, while one with
    // "value" carries a number.
    EXPECT_TRUE(changes[0].typed);
    EXPECT_EQ(changes[0].text, "250");
    EXPECT_EQ(changes[1].frame, 512u);
    EXPECT_EQ(changes[1].value, 0.85f);
    const auto slots = parseTimedChanges(
        R"([{"frame": 0, "module": 2, "setting": 1, "value": 0.25}, {"frame": 0, "module": 2, "switch": 4, "value": 1}])",
        "c.json");
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].module, 2);
    EXPECT_EQ(slots[0].slot, 1);
    EXPECT_EQ(slots[0].value, 0.25f);
    // Settings and switches share one numbering: settings take slots 0 to 7 and switches follow
    // from 8, so switch 4 is slot 12.
    EXPECT_EQ(slots[1].slot, 12);
    EXPECT_EQ(slots[1].value, 1.0f);

    // Each list is paired with a piece of the message it must bring, so that it is refused for its
    // own fault and not for another. Frames may not go backwards, as 9 then 3 does, but two
    // entries on the same frame are fine, as the list above shows.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"[{", "not valid JSON"},
        {"{}", "expected an array"},
        {R"([{"parameter": "Time", "value": 0.5}])", "\"frame\""},
        {R"([{"frame": -1, "parameter": "Time", "value": 0.5}])", "\"frame\""},
        {R"([{"frame": 0, "value": 0.5}])", "\"parameter\""},
        {R"([{"frame": 0, "parameter": "Time"}])", "either"},
        {R"([{"frame": 0, "parameter": "Time", "value": 1.5}])", "from 0 to 1"},
        {R"([{"frame": 9, "parameter": "Time", "value": 0}, {"frame": 3, "parameter": "Time", "value": 0}])",
         "frame order"},
        {R"([{"frame": 0, "module": 1, "value": 0.5}])", "either \"setting\" or \"switch\""},
        {R"([{"frame": 0, "module": 256, "setting": 0, "value": 0.5}])", "\"module\""},
        {R"([{"frame": 0, "module": 1, "setting": 8, "value": 0.5}])", "from 0 to 7"},
        {R"([{"frame": 0, "module": 1, "setting": 0, "value": -0.5}])", "from 0 to 1"},
        {R"([{"frame": 0, "module": 1, "switch": 0, "value": 1.5}])", "position"},
    };
    for (const auto& [text, reason] : refused) {
        try {
            parseTimedChanges(text, "--changes c.json");
            // Reached only if the parser did not throw. ADD_FAILURE notes it and lets the
            // remaining lists be tried, where FAIL would leave the test.
            ADD_FAILURE() << text << " was taken";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << text << ": " << error.what();
        }
    }
}

TEST_F(StudioListenTest, SessionsAreBoundedStoppedAndRebuiltWithoutABreak) {
    const json echo = example("echo");
    auto first = post("/api/listen/start", {{"design", echo}});
    ASSERT_TRUE(first);
    const std::string id = json::parse(first->body)["id"];
    ASSERT_EQ(audio(id, 0, 1024).size(), 1024u);

    // An edit no parameter carries: the stream goes on from where it was.
    json edited = echo;
    edited["modules"][1]["settings"]["level-1"] = 0.125;
    auto rebuilt = post("/api/listen/design", {{"id", id}, {"design", edited}});
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->status, 200) << rebuilt->body;
    // Asks for frame 1024, not 0: the rebuilt session keeps its id and its place, and after this
    // read stands at 2048.
    EXPECT_EQ(audio(id, 1024, 1024).size(), 1024u);

    // `status` makes its request when it is called, in the loop after the table, and not while the
    // table is built.
    struct Case {
        const char* what;
        std::function<int()> status;
        int expected;
    };
    // Apart from the fault it names, a case is kept in order, so that the status can be put down
    // to that fault. The bad frame count, for one, asks from 2048, where the stream really is.
    const std::vector<Case> cases = {
        {"a frame the stream is not at",
         [&] {
             int s;
             audio(id, 99, 512, &s);
             return s;
         },
         409},
        {"no such session",
         [&] {
             int s;
             audio("nope", 0, 512, &s);
             return s;
         },
         404},
        {"a parameter out of range",
         [&] {
             return post("/api/listen/set", {{"id", id}, {"index", 99}, {"value", 0.5}})->status;
         },
         400},
        {"a value out of range",
         [&] {
             return post("/api/listen/set", {{"id", id}, {"index", 0}, {"value", 2}})->status;
         },
         400},
        {"a broken design",
         [&] {
             return post("/api/listen/start", {{"design", {{"effect", 1}}}})->status;
         },
         400},
        {"a bad frame count",
         [&] { return client->Get(("/api/listen/audio?id=" + id + "&from=2048&frames=-1").c_str())->status; }, 400},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status(), c.expected) << c.what;

    std::vector<std::string> more;
    int refused = 0;
    // The first session is still open, so of nine more starts seven succeed, making eight, and the
    // last two are refused. The broken design above was never started and takes no place.
    for (int i = 0; i < 9; ++i) {
        auto started = post("/api/listen/start", {{"design", echo}});
        if (started->status == 200)
            more.push_back(json::parse(started->body)["id"]);
        else
            refused = started->status;
    }
    EXPECT_EQ(more.size(), 7u) << "eight sessions at most";
    EXPECT_EQ(refused, 429);
    auto stopped = post("/api/listen/stop", {{"id", id}});
    EXPECT_EQ(json::parse(stopped->body)["stopped"], true);
    int status = 0;
    // 2048 is where the session stood, so a 404 here comes from the session being gone; a wrong
    // frame would give 409.
    audio(id, 2048, 512, &status);
    EXPECT_EQ(status, 404) << "a stopped session is gone";
}

}  // namespace
}  // namespace morvane::dlx::test
