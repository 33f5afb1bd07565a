#include "runtime/http_client.hpp"
#include "support/fake_clock.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::awaitable;

// How a coroutine under test ended.
struct Outcome {
    // Set by the completion handler in spawn(); false means the coroutine is still running.
    bool done = false;
    // Null when the coroutine returned normally.
    std::exception_ptr error;
    Clock::time_point finished;
};

// Rethrows to look at the type. Only a system_error with operation_aborted counts, and a null
// pointer or any other exception gives false.
bool aborted(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

// A cpp-httplib server on 127.0.0.1 on its own thread; the client under test runs on the
// io_context of the test's thread.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An idle connection is kept open on the server for 1 s.
        server_.set_keep_alive_timeout(1);
        // The logger runs on the server's threads for every request and records the client's port.
        // Each distinct port is one connection the client opened, and the mutex guards the set.
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            client_ports_.insert(req.remote_port);
        });
        // A small fixed body that several tests use to check the client still works.
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "application/octet-stream");
        });
    }

    void start() {
        // Port 0 lets the system pick a free port. The client is only built after binding, so
        // tests set `options_` before calling start().
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server is really listening, so the first request does not race the
        // thread.
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
        client_.emplace(io_.get_executor(), options_);
    }

    void TearDown() override {
        // Set first, so the stalling and bulk handlers leave their loops. server_.stop() can then
        // join the thread without waiting out their 3 s caps.
        stopping_ = true;
        client_.reset();
        run_for(10ms); // lets aborted operations complete
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    HttpClient& client() { return *client_; }

    // The shared Outcome is held by the completion handler, so it stays valid after the test's
    // copy. With a signal, the handler's cancellation slot is bound to it, so emitting the signal
    // cancels the spawned coroutine.
    std::shared_ptr<Outcome> spawn(awaitable<void> task,
                                   asio::cancellation_signal* signal = nullptr) {
        auto outcome = std::make_shared<Outcome>();
        auto done = [outcome](std::exception_ptr error) {
            outcome->done = true;
            outcome->error = error;
            outcome->finished = Clock::now();
        };
        if (signal != nullptr) {
            asio::co_spawn(io_, std::move(task),
                           asio::bind_cancellation_slot(signal->slot(), std::move(done)));
        } else {
            asio::co_spawn(io_, std::move(task), std::move(done));
        }
        return outcome;
    }

    // Runs the loop until `ready` holds; false when `limit` passed first.
    bool run_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 3s) {
        // `ready` is checked before each step, and the deadline after it. A single step waits at
        // most 5 ms, so a flag set by the server thread is seen quickly.
        auto deadline = Clock::now() + limit;
        while (!ready()) {
            if (Clock::now() >= deadline) return false;
            // A loop that ran out of work stops, and stays stopped until restarted.
            if (io_.stopped()) io_.restart();
            io_.run_one_for(5ms);
        }
        return true;
    }

    // Runs the loop for `duration`, whether or not it has work.
    void run_for(std::chrono::milliseconds duration) {
        // The predicate never holds, so this always returns at the deadline.
        run_until([] { return false; }, duration);
    }

    // Runs `task` to its end and rethrows what it threw.
    void run(awaitable<void> task, std::chrono::milliseconds limit = 3s) {
        auto outcome = spawn(std::move(task));
        // On timeout the ASSERT returns from run() and the coroutine stays spawned on the loop;
        // TearDown destroys the client later.
        ASSERT_TRUE(run_until([&] { return outcome->done; }, limit)) << "still running";
        if (outcome->error) std::rethrow_exception(outcome->error);
    }

    // A chunked body written piece by piece with a pause between pieces, so that each piece
    // reaches the client on its own.
    void serve_chunks(const std::string& path, std::vector<std::string> chunks,
                      const std::string& type = "text/event-stream") {
        // The chunks are copied into the handler, because it runs on a server thread after this
        // call returns. A failed write means the client went away, and it ends the body.
        server_.Get(path, [chunks, type](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(type, [chunks](size_t, httplib::DataSink& sink) {
                for (const std::string& chunk : chunks) {
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                    std::this_thread::sleep_for(3ms);
                }
                sink.done();
                return true;
            });
        });
    }

    // Sends `first` (may be empty), then nothing until the test ends. Once `probe_` is set it
    // writes a byte every few milliseconds and records when a write fails: the client closed.
    void serve_stall(const std::string& path, std::string first = "") {
        // Each request gets `first`, then an endless trickle of nothing. The loop ends on
        // `stopping_`, on the 3 s cap, or, once probing, on a failed write.
        server_.Get(path, [this, first](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/event-stream",
                                             [this, first](size_t, httplib::DataSink& sink) {
                                                 if (!first.empty())
                                                     sink.write(first.data(), first.size());
                                                 auto until = Clock::now() + 3s;
                                                 while (!stopping_ && Clock::now() < until) {
                                                     // A failed write is how the server side learns the
                                                     // client closed its socket.
                                                     if (probe_ && !sink.write("x\n", 2)) {
                                                         closed_seen_ = true;
                                                         return false;
                                                     }
                                                     std::this_thread::sleep_for(2ms);
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
    }

    // `total` bytes in lines of 1024 (1023 'b' and LF), written as fast as the client takes
    // them; `written` counts what the server handed over.
    void serve_bulk(const std::string& path, std::size_t total, std::atomic<std::size_t>* written) {
        // Lines of 1023 'b' plus LF are 1024 bytes each, and 64 of them make a 65536-byte chunk.
        // With `total` a multiple of that, e.g. 4 MiB is 64 chunks, the client sees exactly total
        // / 1024 lines.
        server_.Get(path, [this, total, written](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this, total, written](size_t, httplib::DataSink& sink) {
                    std::string line(1023, 'b');
                    line += '\n';
                    std::string chunk;
                    while (chunk.size() < 64 * 1024)
                        chunk += line;
                    while (*written < total && !stopping_) {
                        // The server blocks on this write while the client's window is full, so
                        // `written` stops growing whenever the client stops reading.
                        if (!sink.write(chunk.data(), chunk.size())) return false;
                        *written += chunk.size();
                    }
                    sink.done();
                    return true;
                });
        });
    }

    // The lines of a body and the error that ended it, if any.
    std::pair<std::vector<std::string>, std::optional<HttpError>>
    lines_until_error(const std::string& address) {
        std::vector<std::string> lines;
        std::optional<HttpError> error;
        HttpRequest request;
        request.url = address;
        // Lines are kept up to the HttpError that ended the body. An error from open() is not
        // caught here, and it fails the test through run().
        run([&]() -> awaitable<void> {
            auto stream = co_await client().open(request);
            try {
                while (auto line = co_await stream->next_line())
                    lines.push_back(*line);
            } catch (const HttpError& e) {
                error = e;
            }
        }());
        return {lines, error};
    }

    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return client_ports_.size();
    }

    asio::io_context io_;
    httplib::Server server_;
    HttpClientOptions options_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> probe_{false};
    std::atomic<bool> closed_seen_{false};

private:
    std::thread thread_;
    int port_ = 0;
    std::optional<HttpClient> client_;
    std::mutex mutex_;
    std::set<int> client_ports_;
};

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest with(std::string method, std::string url, Headers headers = {}, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

// next_line gives an empty optional at the end of the body, which ends the loop.
awaitable<std::vector<std::string>> all_lines(HttpStream& stream) {
    std::vector<std::string> lines;
    while (auto line = co_await stream.next_line())
        lines.push_back(std::move(*line));
    co_return lines;
}

TEST_F(HttpClientTest, StreamsLinesSplitAcrossChunks) {
    // CR LF cut between chunks, a lone CR at a chunk end, an LF alone at a chunk start, and a
    // last line with no end.
    serve_chunks("/lines", {"alpha\nbe", "ta\r", "\ngamma\r", "delta\r\n", "\n", "eps\rzeta"});
    serve_chunks("/mixed", {"one\r", "\ntwo\r", "\nrest\r\n", "of it"});
    start();
    std::vector<std::string> lines;
    long status = 0;
    std::string rest;
    run([&]() -> awaitable<void> {
        auto stream = co_await client().open(get(url("/lines")));
        // The status is known as soon as open() returns, before any body is read.
        status = stream->status();
        lines = co_await all_lines(*stream);
        // Lines first, then the rest as raw bytes: the LF of a CR LF cut by the chunking
        // belongs to the line before.
        auto mixed = co_await client().open(get(url("/mixed")));
        EXPECT_EQ(co_await mixed->next_line(), "one");
        EXPECT_EQ(co_await mixed->next_line(), "two");
        // read_all returns the rest raw, CR LF kept. The LF of "two\r" arriving in the next chunk
        // was dropped, since it belongs to that line.
        rest = co_await mixed->read_all();
    }());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "", "eps", "zeta"}));
    EXPECT_EQ(rest, "rest\r\nof it");
}

TEST_F(HttpClientTest, LinesLongerThanThePauseThreshold) {
    // The first line alone exceeds what a transfer buffers before pausing curl, so the line
    // only completes if reading resumes after the buffer was moved into the splitter.
    std::string big(HTTP_PAUSE_THRESHOLD + 12345, 'q');
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < big.size(); i += 64 * 1024)
        chunks.push_back(big.substr(i, 64 * 1024));
    chunks.push_back("\r");
    chunks.push_back("\nsecond\n");
    serve_chunks("/big", chunks);
    start();
    std::vector<std::string> lines;
    run([&]() -> awaitable<void> {
        auto stream = co_await client().open(get(url("/big")));
        lines = co_await all_lines(*stream);
    }());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == big) << "first line has " << lines[0].size() << " bytes";
    EXPECT_EQ(lines[1], "second");
}

TEST_F(HttpClientTest, DecodesGzipBody) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    std::string compressed;
    httplib::detail::gzip_compressor compressor;
    ASSERT_TRUE(
        compressor.compress(text.data(), text.size(), true, [&](const char* data, size_t n) {
            compressed.append(data, n);
            return true;
        }));
    // The compressed text must be less than half the plain size, so an undecoded body could never
    // equal `text`.
    ASSERT_LT(compressed.size(), text.size() / 2);
    std::string accept_encoding;
    server_.Get("/gz", [&](const httplib::Request& req, httplib::Response& res) {
        accept_encoding = req.get_header_value("Accept-Encoding");
        res.set_header("Content-Encoding", "gzip");
        res.set_content(compressed, "application/octet-stream");
    });
    start();
    HttpResponse response;
    std::vector<std::string> lines;
    run([&]() -> awaitable<void> {
        response = co_await client().request(get(url("/gz")));
        auto stream = co_await client().open(get(url("/gz")));
        lines = co_await all_lines(*stream);
    }());
    // The client offers gzip, and both request() and open() return the decoded body.
    EXPECT_NE(accept_encoding.find("gzip"), std::string::npos) << accept_encoding;
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body == text) << response.body.size() << " bytes";
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines[1999], "line 1999");
}

TEST_F(HttpClientTest, AWholeBodyIsCappedAfterDecoding) {
    // 64 MiB of zeros travel as about 64 KB of gzip.
    std::string bomb;
    httplib::detail::gzip_compressor compressor;
    const std::string zeros(std::size_t{1} << 20, '\0');
    // Each call adds 1 MiB of zeros; the last call (i == 63) finishes the gzip stream.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(compressor.compress(zeros.data(), zeros.size(), i == 63,
                                        [&](const char* data, size_t n) {
                                            bomb.append(data, n);
                                            return true;
                                        }));
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);
    server_.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/json");
    });
    server_.Get("/fits", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(std::size_t{1} << 20, 'x'), "application/json");
    });
    // The limit is 1 MiB. The error text shows it as "1 MB", and the check below shows a body of
    // exactly 1 MiB still passes.
    options_.max_body_bytes = std::size_t{1} << 20;
    start();
    // The cap is checked on both paths, open() followed by read_all() and a plain request(), each
    // against the decoded size.
    for (bool streamed_first : {false, true}) {
        SCOPED_TRACE(streamed_first ? "read_all after open" : "request");
        std::optional<HttpError> error;
        run([&]() -> awaitable<void> {
            try {
                if (streamed_first) {
                    auto stream = co_await client().open(get(url("/bomb")));
                    co_await stream->read_all();
                } else {
                    co_await client().request(get(url("/bomb")));
                }
            } catch (const HttpError& e) {
                error = e;
            }
        }());
        ASSERT_TRUE(error) << "64 MiB were read whole";
        EXPECT_EQ(error->kind(), HttpErrorKind::BodyTooLarge);
        EXPECT_NE(std::string(error->what()).find("response too large"), std::string::npos);
        EXPECT_NE(std::string(error->what()).find("1 MB"), std::string::npos) << error->what();
    }
    HttpResponse fits;
    run([&]() -> awaitable<void> { fits = co_await client().request(get(url("/fits"))); }());
    EXPECT_EQ(fits.body.size(), std::size_t{1} << 20) << "a body of exactly the limit is whole";
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse) {
    server_.Get("/private", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        // text/plain: the server compresses it with whatever the client offered.
        res.set_content("invalid api key\n", "text/plain");
    });
    start();
    HttpResponse response;
    long stream_status = 0;
    std::optional<std::string> first_line;
    run([&]() -> awaitable<void> {
        // A 401 is returned as a response, not thrown, both through request() and through open().
        response = co_await client().request(get(url("/private")));
        auto stream = co_await client().open(get(url("/private")));
        stream_status = stream->status();
        first_line = co_await stream->next_line();
    }());
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "invalid api key\n");
    bool has_challenge = false;
    for (const auto& [name, value] : response.headers) {
        if (name == "WWW-Authenticate") has_challenge = value == "Bearer";
    }
    EXPECT_TRUE(has_challenge);
    EXPECT_EQ(stream_status, 401);
    // The body has a trailing LF, so the first line comes back without it.
    EXPECT_EQ(first_line, "invalid api key");
}

// Binds to port 0 to get a free port, then closes the socket, so nothing listens there and a
// connect is refused.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, WhatArrivedBeforeACutIsReadBeforeTheError) {
    // The head, two lines and the cut may reach the client in one read: the lines still come
    // first, through open() and next_line(), and only then the error.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            sink.write("one\ntwo\n", 8);
            return false; // closes the connection without ending the chunked body
        });
    });
    start();
    // The lines come first, and only then the Protocol error for the unfinished chunked body.
    auto [lines, error] = lines_until_error(url("/cut"));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpErrorKind::Protocol) << error->what();
}

TEST_F(HttpClientTest, ConnectionFailuresRaiseHttpError) {
    start();
    struct Case {
        std::string url;
        HttpErrorKind kind;
        std::string words;
    };
    // The cases are a refused port, a URL that cannot be parsed and an unknown scheme. Each one
    // checks the error kind and a word of its message.
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", HttpErrorKind::ConnectRefused,
         "refused"},
        {"http://[::1/", HttpErrorKind::InvalidRequest, "URL"},
        {"nosuch://127.0.0.1/", HttpErrorKind::InvalidRequest, "nosuch"},
    };
    for (const Case& c : cases) {
        std::optional<HttpError> error;
        run([&]() -> awaitable<void> {
            try {
                co_await client().request(get(c.url));
            } catch (const HttpError& e) {
                error = e;
            }
        }());
        ASSERT_TRUE(error) << c.url;
        EXPECT_EQ(error->kind(), c.kind) << c.url << ": " << error->what();
        EXPECT_NE(std::string(error->what()).find(c.words), std::string::npos) << error->what();
    }
}

TEST_F(HttpClientTest, RequestTimeLimitIsCurls) {
    // The request's own limit runs on curl's clock: the one time limit tested in real time.
    serve_stall("/stall", "first\n");
    start();
    std::optional<std::string> first;
    std::optional<HttpError> error;
    Clock::time_point opened;
    Clock::time_point failed;
    const auto limit = 200ms;
    run([&]() -> awaitable<void> {
        HttpRequest request = get(url("/stall"));
        // `timeout` limits the whole request on curl's own clock, so this test waits in real time.
        request.timeout = limit;
        auto stream = co_await client().open(std::move(request));
        opened = Clock::now();
        first = co_await stream->next_line();
        try {
            co_await stream->next_line();
        } catch (const HttpError& e) {
            error = e;
            failed = Clock::now();
        }
    }());
    EXPECT_EQ(first, "first");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpErrorKind::Timeout) << error->what();
    EXPECT_NE(std::string(error->what()).find("timed out"), std::string::npos) << error->what();
    // The error comes close to 200 ms after open(): no earlier than 150 ms, and within 1.2 s.
    EXPECT_LT(failed - opened, limit + 1s);
    EXPECT_GE(failed - opened, limit - 50ms);
}

// The watchdog's limits on a clock the test moves: no real waiting for them.
class HttpWatchdogTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        // The clock is set before start(), because start() copies `options_` into the client.
        options_.clock = clock_;
    }

    // Moves the watchdog's clock, then lets the loop handle what that set off.
    void advance(std::chrono::milliseconds step) {
        clock_->advance(step);
        // 20 ms of real loop time lets the client react to the moved clock.
        run_for(20ms);
    }

    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
};

// Gives back the HttpError inside `error`; null or any other exception yields nullopt.
std::optional<HttpError> http_error(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

TEST_F(HttpWatchdogTest, SilenceFromTheServerEndsTheStreamAtTheReadLimit) {
    serve_stall("/stall", "first\n");
    options_.read_timeout = 150ms;
    start();
    std::optional<std::string> first;
    auto task = [&]() -> awaitable<void> {
        auto stream = co_await client().open(get(url("/stall")));
        first = co_await stream->next_line();
        co_await stream->next_line();
    };
    auto outcome = spawn(task());
    ASSERT_TRUE(run_until([&] { return first.has_value(); }));
    EXPECT_EQ(first, "first");
    // 200 ms of real time passes, beyond the 150 ms limit. The stream must survive it, so the
    // watchdog counts only its own clock.
    run_for(200ms); // real time passes: only the watchdog's clock counts
    advance(149ms);
    EXPECT_FALSE(outcome->done) << "ended before the limit";
    // 149 ms plus 1 ms reaches exactly 150 ms of silence, and the stream ends there.
    advance(1ms);
    ASSERT_TRUE(run_until([&] { return outcome->done; }, 1s));
    auto error = http_error(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpErrorKind::Timeout) << error->what();
    EXPECT_NE(std::string(error->what()).find("timed out"), std::string::npos) << error->what();
}

TEST_F(HttpWatchdogTest, ARequestWaitsForAFreeConnectionOnlySoLong) {
    serve_stall("/stall");
    // One connection only: `holder` takes it, so the second request must wait for it.
    options_.max_connections = 1;
    options_.pool_timeout = 1000ms;
    start();
    bool opened = false;
    auto hold = [&]() -> awaitable<void> {
        auto stream = co_await client().open(get(url("/stall")));
        opened = true;
        co_await stream->next_line();
    };
    auto holder = spawn(hold());
    ASSERT_TRUE(run_until([&] { return opened; }));
    auto waiting =
        spawn([&]() -> awaitable<void> { co_await client().request(get(url("/hello"))); }());
    run_for(50ms);
    advance(999ms);
    EXPECT_FALSE(waiting->done) << "gave up before the limit";
    // After a 1000 ms wait on the fake clock, the waiting request gives up with Timeout while the
    // holder keeps its stream.
    advance(1ms);
    ASSERT_TRUE(run_until([&] { return waiting->done; }, 1s));
    auto error = http_error(waiting->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpErrorKind::Timeout);
    EXPECT_NE(std::string(error->what()).find("no connection became free"), std::string::npos)
        << error->what();
    EXPECT_FALSE(holder->done) << "the stream holding the connection goes on";
}

TEST_F(HttpWatchdogTest, NotReadingIsNotSilence) {
    // 4 MiB is 4096 lines of 1024 bytes.
    constexpr std::size_t total = 4u << 20;
    std::atomic<std::size_t> written{0};
    serve_bulk("/bulk", total, &written);
    options_.read_timeout = 100ms;
    start();
    std::unique_ptr<HttpStream> stream;
    run([&]() -> awaitable<void> {
        stream = co_await client().open(get(url("/bulk")));
        co_await stream->next_line();
    }());
    run_for(200ms); // the transfer fills its buffer and pauses
    // 10 s far exceeds the 100 ms read limit, but the transfer was paused because nobody read, so
    // no timeout may fire.
    advance(10s);   // far past the read limit while nobody reads
    std::size_t lines = 1;
    run([&]() -> awaitable<void> {
        while (co_await stream->next_line())
            ++lines;
    }());
    // Every line still arrives afterwards: 4096 in all, counting the first.
    EXPECT_EQ(lines, total / 1024);
}

TEST_F(HttpClientTest, CancelAbortsTheTransferAtOnce) {
    serve_stall("/stall");
    // Holds its headers for up to 3 s, so open() itself is pending when cancelled.
    server_.Get("/slow-headers", [this](const httplib::Request&, httplib::Response& res) {
        for (auto until = Clock::now() + 3s; !stopping_ && Clock::now() < until;) {
            std::this_thread::sleep_for(2ms);
        }
        res.set_content("late", "text/plain");
    });
    start();
    // Three ways to stop a transfer: cancel open() before the headers arrive, cancel a pending
    // next_line(), or destroy an open stream.
    enum class How { CancelOpen, CancelNextLine, DestroyStream };
    for (How how : {How::CancelOpen, How::CancelNextLine, How::DestroyStream}) {
        SCOPED_TRACE(static_cast<int>(how));
        probe_ = false;
        closed_seen_ = false;
        bool opened = false;
        asio::cancellation_signal signal;
        // Named: the coroutine refers to the closure's captures after spawn() returns.
        auto task = [&]() -> awaitable<void> {
            auto path = how == How::CancelOpen ? "/slow-headers" : "/stall";
            auto stream = co_await client().open(get(url(path)));
            opened = true;
            if (how == How::DestroyStream) {
                stream.reset();
                co_return;
            }
            co_await stream->next_line();
        };
        auto outcome = spawn(task(), &signal);
        if (how == How::CancelOpen) {
            run_for(100ms); // the server holds the headers back
        } else {
            ASSERT_TRUE(run_until([&] { return opened; }));
            run_for(20ms); // next_line is now waiting for a body that does not come
        }
        auto cancelled_at = Clock::now();
        // Terminal cancellation goes through the slot bound in spawn(). Destroying the stream
        // needs no signal.
        if (how != How::DestroyStream) signal.emit(asio::cancellation_type::terminal);
        ASSERT_TRUE(run_until([&] { return outcome->done; }, 1s));
        if (how == How::DestroyStream) {
            // Resetting the stream ends the coroutine normally. A cancel must end it with
            // operation_aborted within 100 ms.
            EXPECT_FALSE(outcome->error);
        } else {
            EXPECT_LT(outcome->finished - cancelled_at, 100ms);
            EXPECT_TRUE(aborted(outcome->error));
        }
        // Only the stalling handler probes. /slow-headers sends no body, so for a cancelled open()
        // the server-side close is not checked.
        if (how != How::CancelOpen) {
            // The server learns of it: its writes fail once the client closed the socket.
            probe_ = true;
            auto deadline = Clock::now() + 1s;
            while (!closed_seen_ && Clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            EXPECT_TRUE(closed_seen_) << "the server's connection stayed open";
        }
    }
    // The client is still usable afterwards.
    HttpResponse after;
    // After all three aborts, a new request still succeeds on the same client.
    run([&]() -> awaitable<void> { after = co_await client().request(get(url("/hello"))); }());
    EXPECT_EQ(after.body, "hello");
}

TEST_F(HttpClientTest, StreamStaysOpenWhileAnotherRequestCompletes) {
    std::atomic<bool> stop{false};
    server_.Get("/ticks", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; !stop && !stopping_ && i < 300; ++i) {
                std::string tick = "tick " + std::to_string(i) + "\n";
                if (!sink.write(tick.data(), tick.size())) return false;
                std::this_thread::sleep_for(5ms);
            }
            sink.write("bye\n", 4);
            sink.done();
            return true;
        });
    });
    server_.Post("/stop", [&](const httplib::Request&, httplib::Response& res) {
        stop = true;
        res.set_content("stopping", "text/plain");
    });
    start();
    std::vector<std::string> lines;
    HttpResponse stop_response;
    run([&]() -> awaitable<void> {
        auto stream = co_await client().open(get(url("/ticks")));
        lines.push_back(*co_await stream->next_line());
        lines.push_back(*co_await stream->next_line());
        // This POST finishes while the /ticks stream is still open. It sets `stop`, so the ticks
        // end with "bye".
        stop_response = co_await client().request(with("POST", url("/stop")));
        while (auto line = co_await stream->next_line())
            lines.push_back(*line);
    }());
    EXPECT_EQ(stop_response.status, 200);
    EXPECT_EQ(stop_response.body, "stopping");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tick 0");
    EXPECT_EQ(lines[1], "tick 1");
    EXPECT_EQ(lines.back(), "bye");
    // At 5 ms a tick, 300 ticks would take far longer; fewer than 100 lines shows the stop took
    // effect.
    EXPECT_LT(lines.size(), 100u) << "the stream did not stop when asked";
}

TEST_F(HttpClientTest, ReusesTheConnection) {
    start();
    std::vector<std::string> bodies;
    run([&]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            bodies.push_back((co_await client().request(get(url("/hello")))).body);
        }
    }());
    EXPECT_EQ(bodies, (std::vector<std::string>{"hello", "hello", "hello"}));
    // The logger saw a single client port, so all three requests used one kept-alive connection.
    EXPECT_EQ(connections(), 1u);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
    struct Seen {
        std::string method;
        std::string body;
        std::string content_type;
        std::vector<std::string> repeated;
        std::string authorization;
        bool has_expect = false;
    };
    Seen seen;
    auto echo = [&](const httplib::Request& req, httplib::Response& res) {
        seen.method = req.method;
        seen.body = req.body;
        seen.content_type = req.get_header_value("Content-Type");
        seen.repeated.clear();
        auto [first, last] = req.headers.equal_range("X-Repeated");
        for (auto it = first; it != last; ++it)
            seen.repeated.push_back(it->second);
        seen.authorization = req.get_header_value("Authorization");
        seen.has_expect = req.has_header("Expect");
        res.set_content("ok", "text/plain");
    };
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Patch("/echo", echo);
    server_.Delete("/echo", echo);
    server_.Get("/echo", echo);
    start();
    // Larger than the size at which curl would otherwise add "Expect: 100-continue".
    std::string json =
        "{\"text\":\"caf\xc3\xa9 \\r\\n\",\"pad\":\"" + std::string(3000, 'p') + "\"}";
    // GET is sent without a body. Every method must arrive with its headers unchanged: the
    // repeated header in order, the empty one, and no Expect header.
    for (std::string method : {"POST", "PUT", "PATCH", "DELETE", "GET"}) {
        SCOPED_TRACE(method);
        std::string body = method == "GET" ? "" : json;
        HttpRequest request = with(method, url("/echo"),
                                   {{"X-Repeated", "first"},
                                    {"Authorization", "Bearer t0k"},
                                    {"X-Repeated", "second"},
                                    {"Content-Type", "application/json"},
                                    {"X-Empty", ""}},
                                   body);
        HttpResponse response;
        run([&]() -> awaitable<void> { response = co_await client().request(request); }());
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(seen.method, method);
        EXPECT_EQ(seen.body, body);
        EXPECT_EQ(seen.content_type, "application/json");
        EXPECT_EQ(seen.repeated, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(seen.authorization, "Bearer t0k");
        EXPECT_FALSE(seen.has_expect);
    }
}

// Accepts one connection on 127.0.0.1, keeps the raw request head, answers 204.
class RawServer {
public:
    // Binds to port 0 and listens with a backlog of one. The thread serves a single connection: it
    // reads until the blank line that ends the head, answers 204 with no body and closes.
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                head_.append(buffer, static_cast<std::size_t>(n));
            }
            std::string reply = "HTTP/1.1 204 No Content\r\n\r\n";
            ::write(client, reply.data(), reply.size());
            ::close(client);
        });
    }
    // shutdown wakes an accept that is still waiting, so join does not block when no request came.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }
    // Valid once the request was answered.
    const std::string& head() const { return head_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

TEST_F(HttpClientTest, SendsHeadersInTheOrderGiven) {
    start();
    RawServer raw;
    HttpRequest request = get(raw.url());
    request.headers = {{"X-Zulu", "1"},
                       {"Authorization", "Bearer t0k"},
                       {"X-Empty", ""},
                       {"X-Alpha", "2"},
                       {"X-Zulu", "3"}};
    HttpResponse response;
    run([&]() -> awaitable<void> { response = co_await client().request(request); }());
    EXPECT_EQ(response.status, 204);
    // Headers must go out in the given order with duplicates kept, and an empty value as
    // "X-Empty:" with no space.
    EXPECT_NE(raw.head().find("X-Zulu: 1\r\nAuthorization: Bearer t0k\r\nX-Empty:\r\n"
                              "X-Alpha: 2\r\nX-Zulu: 3\r\n"),
              std::string::npos)
        << raw.head();
}

TEST_F(HttpClientTest, SaysWhoSendsUnlessTheRequestDoes) {
    start();
    for (bool own : {false, true}) {
        RawServer raw;
        HttpRequest request = get(raw.url());
        if (own) request.headers = {{"User-Agent", "probe/1"}};
        run([&]() -> awaitable<void> { co_await client().request(request); }());
        // The client's own User-Agent is sent only when the request has none, and a request's
        // User-Agent replaces it.
        std::string expected = own ? "User-Agent: probe/1\r\n" : "User-Agent: zelto/2.0.3\r\n";
        EXPECT_NE(raw.head().find(expected), std::string::npos) << raw.head();
    }
}

TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreNeverSent) {
    start();
    for (std::string value :
         {std::string("t0k\r\nX-Injected: 1"), std::string("t0k\n"), std::string("t0k\0x", 5)}) {
        std::optional<HttpError> error;
        HttpRequest request = with("GET", url("/hello"), {{"Authorization", value}});
        run([&]() -> awaitable<void> {
            try {
                co_await client().request(request);
            } catch (const HttpError& e) {
                error = e;
            }
        }());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), HttpErrorKind::InvalidRequest);
        EXPECT_NE(std::string(error->what()).find("Authorization"), std::string::npos);
        // The error names the header but never its value.
        EXPECT_EQ(std::string(error->what()).find("t0k"), std::string::npos) << "never the value";
    }
    // Every rejection happened before connecting: the server logged no client port.
    EXPECT_EQ(connections(), 0u) << "nothing was sent";
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/hello", 302);
    });
    start();
    HttpResponse followed;
    run([&]() -> awaitable<void> { followed = co_await client().request(get(url("/moved"))); }());
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "hello");

    options_.follow_redirects = false;
    // A second client built from the changed options; the fixture's client keeps following
    // redirects.
    HttpClient stay(io_.get_executor(), options_);
    HttpResponse redirect;
    run([&]() -> awaitable<void> { redirect = co_await stay.request(get(url("/moved"))); }());
    EXPECT_EQ(redirect.status, 302);
    // find_header matched "location" against the server's "Location", so the lookup ignores case.
    const std::string* location = find_header(redirect.headers, "location");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(*location, "/hello");
}

TEST_F(HttpClientTest, ALineWithoutEndEndsTheTransferAtTheLimit) {
    std::atomic<std::size_t> written{0};
    server_.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            if (!sink.write("ok\n", 3)) return false;
            std::string chunk(4096, 'x');
            for (auto until = Clock::now() + 3s; !stopping_ && Clock::now() < until;) {
                if (!sink.write(chunk.data(), chunk.size())) {
                    closed_seen_ = true;
                    return false;
                }
                written += chunk.size();
            }
            sink.done();
            return true;
        });
    });
    // A line longer than 100000 bytes ends the transfer with LineTooLong.
    options_.max_line_bytes = 100000;
    start();
    auto [lines, error] = lines_until_error(url("/endless"));
    EXPECT_EQ(lines, std::vector<std::string>{"ok"}) << "lines before it come first";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpErrorKind::LineTooLong);
    EXPECT_NE(std::string(error->what()).find("100000 bytes"), std::string::npos) << error->what();
    auto deadline = Clock::now() + 2s;
    while (!closed_seen_ && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(closed_seen_) << "the connection stayed open";
    // The server's writes started failing long before 64 MiB, so the client closed the connection
    // instead of reading on.
    EXPECT_LT(written, std::size_t{64} << 20) << "the server was not stopped";
}

TEST_F(HttpClientTest, BodyWithoutContentTypeIsNotLabelledAForm) {
    std::optional<std::string> content_type;
    server_.Post("/raw", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Type")) content_type = req.get_header_value("Content-Type");
        res.set_content(req.body, "application/octet-stream");
    });
    start();
    HttpResponse response;
    run([&]() -> awaitable<void> {
        response = co_await client().request(with("POST", url("/raw"), {}, "a=b"));
    }());
    EXPECT_EQ(response.body, "a=b");
    // A POST whose request has no Content-Type arrives at the server with no Content-Type at all.
    EXPECT_EQ(content_type, std::nullopt);
}

TEST_F(HttpClientTest, SlowConsumerHoldsTheServerBack) {
    // 64 MiB, far more than the client buffers while nobody reads.
    constexpr std::size_t total = 64u << 20;
    std::atomic<std::size_t> written{0};
    serve_bulk("/bulk", total, &written);
    // Not reading is not silence from the server: the idle limit must not fire while paused.
    options_.read_timeout = 100ms;
    start();
    std::unique_ptr<HttpStream> stream;
    run([&]() -> awaitable<void> {
        stream = co_await client().open(get(url("/bulk")));
        EXPECT_EQ((co_await stream->next_line())->size(), 1023u);
    }());
    run_for(300ms); // the loop runs, nobody reads
    // After 300 ms unread, `written` must stay the same over another 100 ms, and it must hold at
    // under half the total.
    std::size_t held = written;
    run_for(100ms);
    EXPECT_EQ(written, held) << "the server kept writing";
    EXPECT_LT(held, total / 2);

    std::size_t lines = 1;
    std::size_t bytes = 1024;
    run(
        [&]() -> awaitable<void> {
            while (auto line = co_await stream->next_line()) {
                ++lines;
                bytes += line->size() + 1;
            }
        }(),
        10s);
    // Reading on yields every byte: 65536 lines of 1024 bytes each, counting the LF stripped from
    // every line.
    EXPECT_EQ(bytes, total);
    EXPECT_EQ(lines, total / 1024);
}

TEST_F(HttpClientTest, DestroyingTheClientAbortsItsWaiters) {
    serve_stall("/stall");
    start();
    auto client = std::make_unique<HttpClient>(io_.get_executor(), options_);
    bool opened = false;
    auto task = [&]() -> awaitable<void> {
        auto stream = co_await client->open(get(url("/stall")));
        opened = true;
        co_await stream->next_line();
    };
    auto outcome = spawn(task());
    ASSERT_TRUE(run_until([&] { return opened; }));
    run_for(10ms);
    // Destroying the client while next_line() waits must end that wait with operation_aborted.
    client.reset();
    ASSERT_TRUE(run_until([&] { return outcome->done; }, 1s));
    EXPECT_TRUE(aborted(outcome->error));
}

// A coroutine that keeps its client alive (as one that must outlive a token change does)
// can only be ended by its loop: destroying the io_context must destroy it, its transfer
// and its client, as it does with the coroutines waiting on asio's own operations.
TEST_F(HttpClientTest, ACoroutineHoldingItsClientEndsWithItsLoop) {
    serve_stall("/stall", "first\n");
    start();
    // Its destructor runs when the coroutine frame is destroyed, which sets `gone`.
    struct Sentinel {
        bool* gone;
        ~Sentinel() { *gone = true; }
    };
    for (bool wait_for_a_line : {false, true}) {
        SCOPED_TRACE(wait_for_a_line);
        auto loop = std::make_unique<asio::io_context>();
        bool opened = false;
        bool gone = false;
        auto held = std::make_shared<HttpClient>(loop->get_executor(), options_);
        auto task = [](std::shared_ptr<HttpClient> client, std::string stall_url, bool* opened,
                       bool* gone, bool wait_for_a_line) -> awaitable<void> {
            Sentinel sentinel{gone};
            auto stream = co_await client->open(get(stall_url));
            *opened = true;
            // In the first case the coroutine is stuck in a second request() on the stalling URL,
            // and in the second it is stuck in next_line() after "first".
            if (!wait_for_a_line) co_await client->request(get(stall_url));
            while (co_await stream->next_line()) { // "first", then nothing more
            }
        };
        asio::co_spawn(*loop, task(held, url("/stall"), &opened, &gone, wait_for_a_line),
                       asio::detached);
        // From here on, the coroutine's own copy is the only owner of the client.
        held.reset();
        for (auto deadline = Clock::now() + 3s; !opened && Clock::now() < deadline;)
            loop->run_one_for(5ms);
        ASSERT_TRUE(opened);
        loop->run_for(20ms);
        // Destroying the loop must destroy the suspended frame, and `gone` shows that it did.
        loop.reset();
        EXPECT_TRUE(gone) << "the coroutine outlived its loop";
    }
}

TEST(HttpErrorTest, ClassifiesCurlResults) {
    struct Case {
        CURLcode code;
        const char* errbuf;
        long os_errno;
        HttpErrorKind kind;
        std::string words;
    };
    // The same CURLcode can map to different kinds. COULDNT_CONNECT with ECONNREFUSED is
    // ConnectRefused, while without errno or with EHOSTUNREACH it is Connect, and then the message
    // carries the errno's text. An empty or null errbuf still yields a message built from the
    // code.
    const std::vector<Case> cases{
        {CURLE_COULDNT_CONNECT,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         ECONNREFUSED, HttpErrorKind::ConnectRefused, "refused"},
        {CURLE_COULDNT_CONNECT, "", 0, HttpErrorKind::Connect, "connect"},
        {CURLE_COULDNT_CONNECT, "Failed to connect", EHOSTUNREACH, HttpErrorKind::Connect,
         "No route to host"},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 200 milliseconds", 0,
         HttpErrorKind::Timeout, "timed out"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid", 0,
         HttpErrorKind::Dns, "Could not resolve host"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0,
         HttpErrorKind::Tls, "self-signed"},
        {CURLE_SSL_CONNECT_ERROR, nullptr, 0, HttpErrorKind::Tls, "SSL"},
        {CURLE_SSL_CACERT_BADFILE, "error setting certificate file", 0, HttpErrorKind::Tls, "SSL"},
        {CURLE_TOO_MANY_REDIRECTS, "Maximum (20) redirects followed", 0,
         HttpErrorKind::TooManyRedirects, "redirects"},
        {CURLE_GOT_NOTHING, "Empty reply from server", 0, HttpErrorKind::Protocol, "Empty reply"},
        {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", 0, HttpErrorKind::Network,
         "reset"},
        {CURLE_URL_MALFORMAT, "", 0, HttpErrorKind::InvalidRequest, "URL"},
        {CURLE_ABORTED_BY_CALLBACK, "", 0, HttpErrorKind::Other, "aborted"},
    };
    for (const Case& c : cases) {
        HttpError error = HttpError::from_curl(c.code, c.errbuf, c.os_errno);
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.curl_code(), c.code);
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        // curl_message is compared only when curl supplied text.
        if (c.errbuf != nullptr && *c.errbuf != '\0') {
            EXPECT_EQ(error.curl_message(), c.errbuf);
        }
    }
    // HttpError::timeout builds a Timeout error from the client's own message, with no curl code
    // involved.
    HttpError own = HttpError::timeout("read timed out: no data for 5 ms");
    EXPECT_EQ(own.kind(), HttpErrorKind::Timeout);
    EXPECT_NE(std::string(own.what()).find("timed out"), std::string::npos);
}

} // namespace
} // namespace zelto::runtime
