#include "tests/analytics/LoopbackServer.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace AnalyticsTest
{
namespace
{
// An answer is a status with an optional location: "301 /moved" sends status 301 and a Location
// header, and "200" is used once the list is empty. A request is reported before it is answered,
// so a silent server still reports it and then leaves the client waiting. The lock in emit() keeps
// lines from different handler threads apart. A failed handshake is raised as OSError, which
// Python's socketserver drops, so the server goes on accepting.
const char* serverScript = R"PY(
import http.server, json, ssl, sys, threading
args = json.loads(sys.argv[1])
answers = list(args.get("answers", []))
lock = threading.Lock()

def emit(report):
    with lock:
        sys.stdout.write(json.dumps(report) + "\n")
        sys.stdout.flush()

context = None
if args.get("certificate"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args["certificate"], args["key"])

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *unused):
        pass
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            answer = answers.pop(0) if answers else "200"
        status, _, location = answer.partition(" ")
        emit({"kind": "request", "method": self.command, "path": self.path, "status": int(status),
              "contentType": self.headers.get("Content-Type", ""), "body": body})
        if args.get("silent"):
            threading.Event().wait()
        self.send_response(int(status))
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")
    do_GET = do_POST

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    def get_request(self):
        connection, address = self.socket.accept()
        emit({"kind": "connection"})
        if context is not None:
            try:
                connection = context.wrap_socket(connection, server_side=True)
            except (ssl.SSLError, OSError) as error:
                emit({"kind": "tls-error", "reason": str(error)})
                connection.close()
                raise OSError("handshake failed")
        return connection, address

server = Server(("127.0.0.1", args.get("port", 0)), Handler)
emit({"kind": "ready", "port": server.server_address[1]})
server.serve_forever()
)PY";

// Starts a program found through PATH and returns its process id, or -1. With an outputFd its
// standard output goes there and its errors stay visible in the test's own; with -1 both are
// thrown away. The caller has to wait for the process.
int spawn(std::vector<std::string> arguments, int outputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    else
    {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    // The pointers lead into the by-value strings, which are writable and live until the spawn
    // call has returned.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    auto failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}
} // namespace

LoopbackServer::LoopbackServer(Options options) : scheme(options.certificate.empty() ? "http" : "https")
{
    nlohmann::json arguments = {
        {"answers", options.answers}, {"silent", options.silent}, {"port", options.port}};
    if (!options.certificate.empty())
    {
        arguments["certificate"] = options.certificate.string();
        arguments["key"] = options.key.string();
    }
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other children. One that held the write end would keep
    // the reader from seeing the end of the output. The copy that spawn() makes as standard output
    // does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The parent closes its own write end straight after this, for the same reason: otherwise
    // readLines() would not end and stop() would hang in join().
    pid = spawn({"python3", "-c", serverScript, arguments.dump()}, pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0)
    {
        ::close(pipeFds[0]);
        throw std::runtime_error("python3 did not start");
    }
    // From here on the read end belongs to the thread, which closes it through fclose().
    reader = std::thread([this, fd = pipeFds[0]] { readLines(fd); });
    // Also gives up as soon as the output ends, so a script that dies at once is noticed without
    // sitting out the time-out.
    if (!waitFor("ready", 1))
    {
        // No destructor runs for an object whose constructor throws, and destroying a thread that
        // is still joinable ends the program.
        stop();
        throw std::runtime_error("the loopback server did not start");
    }
    // With port 0 the system picks the port, so the real one is known just from this report.
    boundPort = reports("ready").front().at("port").get<int>();
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

// The order matters: the death of the child closes the last write end, which ends the reader's
// loop. Joining first would wait for good. A second call does nothing, as pid is -1 and the thread
// is no longer joinable.
void LoopbackServer::stop()
{
    if (pid > 0)
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (reader.joinable()) reader.join();
}

std::string LoopbackServer::url(const std::string& path) const
{
    return scheme + "://127.0.0.1:" + std::to_string(boundPort) + path;
}

void LoopbackServer::readLines(int fd)
{
    FILE* stream = ::fdopen(fd, "r");
    char* buffer = nullptr;
    std::size_t capacity = 0;
    while (stream != nullptr && ::getline(&buffer, &capacity, stream) >= 0)
    {
        // With false as the last argument, a line that is not JSON gives a discarded value. An
        // exception leaving this thread would end the whole test program.
        auto report = nlohmann::json::parse(buffer, nullptr, false);
        std::lock_guard<std::mutex> guard(lock);
        if (!report.is_discarded()) lines.push_back(std::move(report));
        changed.notify_all();
    }
    std::free(buffer);
    if (stream != nullptr) std::fclose(stream);
    std::lock_guard<std::mutex> guard(lock);
    // Set however the loop ended, even if fdopen() failed, so that waiters do not sleep on until
    // their time-out.
    closed = true;
    changed.notify_all();
}

bool LoopbackServer::waitFor(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    auto enough = [&]
    {
        std::size_t seen = 0;
        for (const auto& line : lines)
            seen += line.value("kind", "") == kind ? 1 : 0;
        return seen >= count;
    };
    // The wait also ends when the output closes, so the count is tested again: two requests wanted
    // and one seen before the close gives false. Both lambdas run with the lock held.
    return changed.wait_for(guard, timeout, [&] { return enough() || closed; }) && enough();
}

std::vector<nlohmann::json> LoopbackServer::reports(const std::string& kind) const
{
    // Copies are returned, so the caller can go through them while the reader adds more lines.
    std::lock_guard<std::mutex> guard(lock);
    std::vector<nlohmann::json> matching;
    for (const auto& line : lines)
        if (line.value("kind", "") == kind) matching.push_back(line);
    return matching;
}

std::vector<nlohmann::json> LoopbackServer::allReports() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lines;
}

Certificate makeCertificate(const std::filesystem::path& folder)
{
    Certificate made{folder / "cert.pem", folder / "key.pem"};
    // The key is left without a password because the script loads it without one. The certificate
    // names the IP address, so a client that refuses it does so for lack of trust and not for a
    // wrong host.
    auto pid = spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", made.key.string(), "-out", made.certificate.string(), "-days", "1",
                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-batch"},
                     -1);
    int status = 0;
    // The status is looked at once waitpid() has filled it in; an end by signal counts as failure
    // as well as a non-zero exit.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    return made;
}
} // namespace AnalyticsTest
