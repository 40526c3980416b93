#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AnalyticsTest
{
/** A Python http.server on 127.0.0.1 that the test starts itself, optionally behind TLS. It
    reports every connection, request and TLS failure as one JSON line, which the test reads. */
class LoopbackServer
{
public:
    struct Options
    {
        /** Answers in order, "<status>" or "<status> <location>"; then "200". */
        std::vector<std::string> answers;
        /** Accept and read each request, then never answer. */
        bool silent = false;
        /** Serve TLS with this certificate and key. */
        std::filesystem::path certificate;
        std::filesystem::path key;
        /** 0: any free port. */
        int port = 0;
    };

    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return boundPort; }
    std::string url(const std::string& path = "/capture") const;

    /** Waits until the server reported this many lines of a kind ("connection", "request",
        "tls-error"); false on time-out. */
    bool waitFor(const std::string& kind, std::size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /** The reported lines of a kind, in order. */
    std::vector<nlohmann::json> reports(const std::string& kind) const;
    /** Every reported line, in order. */
    std::vector<nlohmann::json> allReports() const;

    /** Stops the server; its port is closed afterwards. */
    void stop();

private:
    void readLines(int fd);

    std::string scheme;
    int pid = -1;
    int boundPort = 0;
    std::thread reader;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<nlohmann::json> lines;
    bool closed = false;
};

/** A self-signed certificate for 127.0.0.1 made with openssl in the folder. */
struct Certificate
{
    std::filesystem::path certificate;
    std::filesystem::path key;
};
Certificate makeCertificate(const std::filesystem::path& folder);
} // namespace AnalyticsTest
