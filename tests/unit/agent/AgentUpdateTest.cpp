#include "agent/AgentService.hpp"
#include "audit/PropertyList.hpp"
#include "core/Errors.hpp"
#include "core/Stop.hpp"
#include "core/ViewerLogger.hpp"
#include "support/FakeAuditSource.hpp"
#include "support/FakeProcessRunner.hpp"
#include "support/ScriptedHttpTransport.hpp"
#include "support/TempRoot.hpp"
#include "update/UpdateCheck.hpp"
#include "update/ViewerUpdateCoordinator.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kova {
namespace {

namespace fs = std::filesystem;
namespace Coordinator = ViewerUpdateCoordinator;
using namespace std::chrono_literals;

const std::string sha = std::string(64, 'A');

std::string manifest(const std::string& version, const std::string& url = "https://desk.example.com/d/p.pkg",
                     const std::string& hash = sha) {
    return Json{{"platform", "macos"},
                {"architecture", "arm64"},
                {"channel", "stable"},
                {"version", version},
                {"url", url},
                {"sha256", hash},
                {"size_bytes", 10},
                {"mandatory", false},
                {"silent_args", Json::array()}}
        .dump();
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Waits without sleeping and ends the loop after a number of waits.
class CountingSleeper : public Sleeper {
public:
    explicit CountingSleeper(int limit) : limit_(limit) {}
    bool sleep(StopToken stop, std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex_);
        waits_.push_back(duration);
        return !stop.stop_requested() && static_cast<int>(waits_.size()) < limit_;
    }
    std::vector<std::chrono::nanoseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> waits_;
    int limit_;
};

class AgentUpdateTest : public ::testing::Test {
protected:
    AgentService& service(std::shared_ptr<Sleeper> loopSleeper = nullptr) {
        if (!service_) {
            runner->addAny("/bin/launchctl", "");
            settings.serverBaseUrl = "https://desk.example.com";
            settings.viewerToken = "ACME";
            auto client = std::make_shared<KovaDeskApiClient>(settings, transport, nullptr,
                                                              std::make_shared<test::RecordingSleeper>());
            AgentServiceDependencies deps{audit, client, runner, {}};
            deps.sleeper = std::move(loopSleeper);
            service_ = std::make_unique<AgentService>(settings, deps);
        }
        return *service_;
    }
    ViewerUpdateStatus status() const { return *Coordinator::readStatus(); }
    std::size_t manifestRequests() const {
        std::size_t n = 0;
        for (const auto& r : transport->requests()) {
            n += r.url.find("/api/agent/viewer/updates/manifest") != std::string::npos;
        }
        return n;
    }
    std::vector<std::vector<std::string>> launchctlCalls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : runner->calls()) {
            if (call.executable == "/bin/launchctl") {
                out.push_back(call.arguments);
            }
        }
        return out;
    }

    test::TempRoot root;
    ViewerSettings settings = ViewerSettings::defaults();
    std::shared_ptr<test::ScriptedHttpTransport> transport = std::make_shared<test::ScriptedHttpTransport>();
    std::shared_ptr<test::FakeAuditSource> audit = std::make_shared<test::FakeAuditSource>();
    std::shared_ptr<test::FakeProcessRunner> runner = std::make_shared<test::FakeProcessRunner>();
    std::unique_ptr<AgentService> service_;
};

TEST_F(AgentUpdateTest, CheckOutcomesAndTheirStatus) {
    const auto logPath = UpdateCheck::updateLogPath().string();
    // A check in progress blocks the next one without asking the server.
    const auto started = nowSeconds() - 200s;
    Coordinator::writeStatus({"checking", "x", "0.1", "0.9", started, std::nullopt});
    auto result = service().checkForClientUpdate("manual", std::string(" 0.2.50\n"));
    EXPECT_EQ(result, (Json{{"platform", "macos"},
                            {"current_version", "0.2.50"},
                            {"available_version", "0.9"},
                            {"update_started", false},
                            {"reason", "update already in progress"}}));
    EXPECT_EQ(manifestRequests(), 0u);
    EXPECT_EQ(status(), (ViewerUpdateStatus{"checking", "Aktualizacja jest już w toku.", "0.2.50", "0.9",
                                            started, logPath}));

    // The same status 301 s old has gone stale and no longer blocks.
    Coordinator::writeStatus({"checking", "x", "0.1", std::nullopt, nowSeconds() - 301s, std::nullopt});
    transport->respond(200, manifest("0.2.60", "  \n"));
    result = service().checkForClientUpdate("command", std::nullopt);
    EXPECT_EQ(result, (Json{{"platform", "macos"},
                            {"current_version", "0.2.55"},
                            {"update_started", false},
                            {"reason", "no macOS update manifest"}}));
    EXPECT_EQ(status().phase, "no_update");
    EXPECT_EQ(status().message, "Serwer nie wystawił paczki aktualizacji dla macOS.");
    const auto query = transport->requests().back().url;
    EXPECT_NE(query.find("?platform=macos&architecture=arm64&current_version=0.2.55&channel=stable"),
              std::string::npos)
        << query;

    transport->respond(200, manifest("0.2.55"));
    result = service().checkForClientUpdate("auto_daily", std::nullopt);
    EXPECT_EQ(result["reason"], "already up to date");
    EXPECT_EQ(result["available_version"], "0.2.55");
    EXPECT_EQ(status(), (ViewerUpdateStatus{"no_update", "Nie znaleziono nowszej wersji oprogramowania.",
                                            "0.2.55", "0.2.55", status().updatedAt, logPath}));
    EXPECT_TRUE(launchctlCalls().empty());

    // Invalid package details fail the check with the user's text.
    transport->respond(200, manifest("0.3", "https://desk.example.com/d/p.pkg", "abc"));
    EXPECT_THROW(service().checkForClientUpdate("command", std::nullopt), ViewerError);
    EXPECT_EQ(status().phase, "failed");
    EXPECT_EQ(status().availableVersion, "0.3");
    EXPECT_TRUE(status().message.starts_with("Nie udało się uruchomić aktualizację")) << status().message;
    EXPECT_FALSE(fs::exists(UpdateCheck::updaterScriptPath()));
}

TEST_F(AgentUpdateTest, ScheduledJobAndAFailedBootstrap) {
    // A menu bar older than the manifest asks: newer than the requester, though
    // not newer than this build.
    transport->respond(200, manifest("0.2.55"));
    const auto result = service().checkForClientUpdate("manual", std::string("0.2.50"));
    EXPECT_EQ(result["update_started"], true);
    EXPECT_EQ(result["current_version"], "0.2.55");
    EXPECT_EQ(result["requester_version"], "0.2.50");
    EXPECT_EQ(result["sha256"], std::string(64, 'a'));
    EXPECT_EQ(result["size_bytes"], 10);
    EXPECT_EQ(result["reason"], "manual");
    EXPECT_EQ(result["url"], "https://desk.example.com/d/p.pkg");
    EXPECT_EQ(result["log_path"], UpdateCheck::updateLogPath().string());
    EXPECT_TRUE(parseIso8601(result["started_at"].get<std::string>()));
    EXPECT_EQ(launchctlCalls(),
              (std::vector<std::vector<std::string>>{
                  {"bootout", "system/pl.tarnvik.sekwo.updater"},
                  {"bootstrap", "system", UpdateCheck::updaterJobPropertyListPath().string()}}));
    EXPECT_EQ(modeOf(UpdateCheck::updaterScriptPath()), 0700u);
    EXPECT_EQ(modeOf(UpdateCheck::updaterJobPropertyListPath()), 0600u);
    const auto job = audit::readPropertyList(UpdateCheck::updaterJobPropertyListPath());
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)["ProgramArguments"][1], UpdateCheck::updaterScriptPath().string());
    const auto script = root.read(UpdateCheck::updaterScriptPath());
    EXPECT_NE(script.find("\nCURRENT_VERSION_JSON='\"0.2.50\"'\n"), std::string::npos);
    EXPECT_NE(script.find("reason=\"'manual'\" ===="), std::string::npos);
    EXPECT_EQ(status().phase, "queued");
    EXPECT_EQ(status().message,
              "Aktualizacja do wersji 0.2.55 została przekazana do niezależnej usługi systemowej.");
    EXPECT_EQ(status().currentVersion, "0.2.50");
    EXPECT_NE(root.read(ViewerLogger::logFile())
                  .find("Sekwo Tarnvik macOS self-update scheduled. version=0.2.55 reason=manual"),
              std::string::npos);

    // launchd refuses the job: its files go again and the user sees the failure.
    // (A menu bar as new as the manifest still gets an update this older
    // daemon needs.)
    runner->addHandler("/bin/launchctl", [](const ProcessSpec& spec) {
        ProcessResult r;
        r.launched = true;
        r.exitStatus = spec.arguments[0] == "bootstrap" ? 5 : 0;
        return r;
    });
    transport->respond(200, manifest("0.2.56"));
    try {
        service().checkForClientUpdate("manual", std::string("0.2.56"));
        ADD_FAILURE() << "expected a failure";
    } catch (const ViewerError& e) {
        EXPECT_EQ(e.message(), "The independent macOS updater service could not be started.");
    }
    EXPECT_FALSE(fs::exists(UpdateCheck::updaterScriptPath()));
    EXPECT_FALSE(fs::exists(UpdateCheck::updaterJobPropertyListPath()));
    EXPECT_EQ(status().phase, "failed");
}

// A job killed half way leaves a complete backup that nothing consumed: at
// start the daemon rolls back to it through the updater job, unless that job
// still runs (every update restarts the daemon before verifying it) or a
// rollback from it was tried before.
TEST_F(AgentUpdateTest, InterruptedUpdateIsRolledBackAtStart) {
    std::string jobState = "running";
    runner->addHandler("/bin/launchctl", [&](const ProcessSpec& spec) {
        ProcessResult r;
        r.launched = true;
        r.exitStatus = 0;
        if (spec.arguments[0] == "print") {
            r.standardOutput = "system/pl.tarnvik.sekwo.updater = {\n\tstate = " + jobState + "\n}\n";
        }
        return r;
    });
    service().recoverInterruptedUpdate();
    EXPECT_TRUE(launchctlCalls().empty()) << "no backup: a normal start";

    const auto backup = UpdateCheck::backupRoot() / "0.2.60-20260301120000";
    root.write(backup / "Sekwo-Tarnvik-app.tar", "partial");
    root.write(UpdateCheck::backupRoot() / "0.2.61-20260301130000" / "had-app", ""); // cut short: never used
    service().recoverInterruptedUpdate();
    EXPECT_TRUE(launchctlCalls().empty()) << "an incomplete backup is not restored";

    root.write(backup / "complete", "\"0.2.60\"\n");
    service().recoverInterruptedUpdate();
    EXPECT_EQ(launchctlCalls(),
              (std::vector<std::vector<std::string>>{{"print", "system/pl.tarnvik.sekwo.updater"}}))
        << "the update that restarted the daemon is still running";

    jobState = "not running";
    service().recoverInterruptedUpdate();
    EXPECT_EQ(launchctlCalls().back(),
              (std::vector<std::string>{"bootstrap", "system",
                                        UpdateCheck::updaterJobPropertyListPath().string()}));
    const auto script = root.read(UpdateCheck::updaterScriptPath());
    EXPECT_NE(script.find("\nBACKUP_DIR='" + backup.string() + "'\n"), std::string::npos);
    EXPECT_NE(script.find("\nAVAILABLE_VERSION_JSON='\"0.2.60\"'\n"), std::string::npos);
    EXPECT_EQ(status().phase, "installing");
    EXPECT_EQ(status().message, "Poprzednia aktualizacja została przerwana. Przywracam poprzednią wersję...");
    EXPECT_NE(root.read(ViewerLogger::logFile())
                  .find("[WARN] Interrupted macOS update found; rolling back to its backup. backup=" +
                        backup.string()),
              std::string::npos);

    // Tried once already: not again at every start.
    root.write(backup / "restore-attempted", "");
    const auto calls = launchctlCalls().size();
    service().recoverInterruptedUpdate();
    EXPECT_EQ(launchctlCalls().size(), calls);
    EXPECT_NE(root.read(ViewerLogger::logFile()).find("the next update keeps it as its restore point"),
              std::string::npos);
}

TEST_F(AgentUpdateTest, ClientUpdateCommandIsPickedUpThenCompleted) {
    transport->respond(200, "{}");
    transport->respond(200, manifest("0.2.55"));
    transport->respond(200, "{}");
    service().handle(AgentCommand{7, "client_update", Json::object()});
    std::vector<Json> reports;
    for (const auto& r : transport->requests()) {
        if (r.url.find("/api/agent/device-commands/7/status") != std::string::npos) {
            reports.push_back(parseJson(*r.body, "report"));
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (Json{{"status", "picked_up"},
                                {"result", {{"platform", "macos"}, {"current_version", "0.2.55"}}}}));
    EXPECT_EQ(reports[1]["status"], "completed");
    EXPECT_EQ(reports[1]["result"]["reason"], "already up to date");
}

// The two loops and a server command at once, for ThreadSanitizer.
TEST_F(AgentUpdateTest, LoopsConsumeRequestsAndClaimTheDay) {
    for (int i = 0; i < 5; ++i) {
        transport->respond(200, manifest("0.2.55"));
    }
    auto sleeper = std::make_shared<CountingSleeper>(40);
    auto& agent = service(sleeper);
    Coordinator::requestManualCheck();
    JThread manual([&](StopToken stop) { agent.manualUpdateRequestLoop(stop); });
    JThread automatic([&](StopToken stop) { agent.autoUpdateLoop(stop); });
    JThread command([&] {
        for (int i = 0; i < 3; ++i) {
            try {
                agent.checkForClientUpdate("command", std::nullopt);
            } catch (const std::exception&) {
            }
        }
    });
    command.join();
    automatic.join();
    manual.join();
    EXPECT_FALSE(fs::exists(Coordinator::requestPath())) << "the request was consumed";
    const auto log = root.read(ViewerLogger::logFile());
    EXPECT_NE(log.find("Manual macOS update check requested from menu bar."), std::string::npos);
    EXPECT_TRUE(fs::exists(Coordinator::lastAutomaticCheckPath())) << "the day was claimed";
    EXPECT_EQ(manifestRequests(), 5u) << "one manual, one daily, three commanded checks";
    const auto waits = sleeper->waits();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 120s), waits.end());
    EXPECT_NE(std::find(waits.begin(), waits.end(), 3600s), waits.end());
    EXPECT_NE(std::find(waits.begin(), waits.end(), 2s), waits.end());

    // A manual check that fails reports the failure in the status.
    transport->fail(NetworkErrorCode::cannotConnectToHost);
    Coordinator::requestManualCheck();
    auto once = std::make_shared<CountingSleeper>(1);
    service_.reset();
    auto& again = service(once);
    again.manualUpdateRequestLoop({});
    EXPECT_EQ(status().phase, "failed");
    EXPECT_TRUE(status().message.starts_with("Nie udało się sprawdzić aktualizację")) << status().message;
    EXPECT_NE(root.read(ViewerLogger::logFile()).find("[ERROR] Manual macOS update check failed: "),
              std::string::npos);
}

TEST_F(AgentUpdateTest, TheJobGetsTheProxyTheDaemonWouldTakeToThePackage) {
    transport->respond(200, manifest("0.2.56"));
    service().checkForClientUpdate("command", std::nullopt);
    auto job = audit::readPropertyList(UpdateCheck::updaterJobPropertyListPath());
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->contains("EnvironmentVariables")) << "direct: nothing added";

    fs::remove(Coordinator::statusPath());
    transport->routeThrough(platform::Proxy{"proxy.corp", 3128, "anna", "p@ss:w"});
    transport->respond(200, manifest("0.2.57"));
    service().checkForClientUpdate("command", std::nullopt);
    job = audit::readPropertyList(UpdateCheck::updaterJobPropertyListPath());
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)["EnvironmentVariables"],
              (Json{{"https_proxy", "http://anna:p%40ss%3Aw@proxy.corp:3128"}}));
    EXPECT_EQ((*job)["ProgramArguments"][1], UpdateCheck::updaterScriptPath().string());
    EXPECT_EQ(modeOf(UpdateCheck::updaterJobPropertyListPath()), 0600u);
    for (const auto& call : runner->calls()) {
        for (const auto& argument : call.arguments) {
            EXPECT_EQ(argument.find("p@ss"), std::string::npos) << argument;
        }
    }
    EXPECT_EQ(root.read(ViewerLogger::logFile()).find("p@ss"), std::string::npos);
}

} // namespace
} // namespace kova
