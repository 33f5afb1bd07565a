/*
 * Turns requests into transfers started by the shared Impl, and reads a transfer's buffered body
 * through HttpStream, either line by line or whole. The opener and both readers follow one loop:
 * look at the transfer's state and unread bytes, act on what is there, and otherwise suspend on
 * async_wait_change until the transfer reports a change. A stream holds its transfer through a
 * shared_ptr and aborts it when destroyed.
 */
#include "runtime/http_client.hpp"

#include "runtime/http_multi.hpp"
#include "runtime/http_transfer.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace zelto::runtime {

using detail::State;
using detail::Transfer;

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

HttpClient::~HttpClient() {
    impl_->shutdown();
}

asio::awaitable<std::unique_ptr<HttpStream>> HttpClient::open(HttpRequest request) {
    std::shared_ptr<Transfer> transfer = impl_->start(std::move(request));
    // Redirects and 1xx answers leave the head not final, so the loop waits through them; a
    // transfer that leaves Running also ends the wait.
    while (!transfer->head.final() && transfer->state == State::Running) {
        co_await transfer->async_wait_change(asio::use_awaitable);
    }
    transfer->throw_if_aborted();
    // A transfer that failed after its head came is a stream: what arrived before the failure
    // is read first, then the failure is raised.
    if (transfer->state == State::Failed && !transfer->head.final()) throw *transfer->error;
    co_return std::make_unique<HttpStream>(std::move(transfer));
}

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
    std::unique_ptr<HttpStream> stream = co_await open(std::move(request));
    HttpResponse response;
    response.status = stream->status();
    response.headers = stream->headers();
    response.body = co_await stream->read_all();
    co_return response;
}

HttpStream::HttpStream(std::shared_ptr<detail::Transfer> transfer)
    : transfer_(std::move(transfer)) {}

HttpStream::~HttpStream() {
    transfer_->abort();
}

long HttpStream::status() const {
    return transfer_->head.status();
}

const Headers& HttpStream::headers() const {
    return transfer_->head.headers();
}

asio::awaitable<std::optional<std::string>> HttpStream::next_line() {
    Transfer& t = *transfer_;
    std::string line;
    for (;;) {
        t.throw_if_aborted();
        std::string_view input = t.unread();
        if (!input.empty()) {
            bool complete = t.splitter.next(input, line);
            // What the splitter took is marked consumed whether or not it closed a line; an
            // unfinished line stays inside the splitter.
            t.consumed(input.size());
            if (complete) co_return line;
        }
        if (t.splitter.overflowed()) {
            // Waiting for the end of such a line could take all the memory there is.
            t.fail(HttpError::line_too_long(t.splitter.max_line())); // ends the transfer
            throw HttpError::line_too_long(t.splitter.max_line());
        }
        if (t.state == State::Done) {
            // The first pass after Done returns the unterminated last line from finish(); the flag
            // makes the next call return nullopt.
            if (t.splitter_finished) co_return std::nullopt;
            t.splitter_finished = true;
            co_return t.splitter.finish();
        }
        if (t.state == State::Failed) throw *t.error;
        t.resume();
        // When resume() has left bytes unread, the loop goes round again instead of waiting for a
        // change.
        if (!t.unread().empty()) continue;
        co_await t.async_wait_change(asio::use_awaitable);
    }
}

asio::awaitable<std::string> HttpStream::read_all() {
    Transfer& t = *transfer_;
    std::string out = t.splitter.take_partial();
    // The limit counts what is already held. Example: a 3 MB partial line plus 1 MB unread,
    // against the default 8 MB, leaves a body_budget of 4 MB for the rest.
    const std::size_t held = out.size() + t.unread().size();
    if (held > t.max_body_bytes) {
        t.fail(HttpError::body_too_large(t.max_body_bytes));
        throw HttpError::body_too_large(t.max_body_bytes);
    }
    t.unlimited = true;
    t.body_budget = t.max_body_bytes - held;
    // A line that next_line ended at a CR may still have its LF to come. With nothing partial, one
    // leading LF is dropped so that the body does not start with that line's end.
    bool skip_lf = out.empty() && t.splitter.after_cr();
    for (;;) {
        t.throw_if_aborted();
        std::string_view input = t.unread();
        if (skip_lf && !input.empty()) {
            if (input.front() == '\n') input.remove_prefix(1);
            skip_lf = false;
        }
        if (out.empty() && input.size() == t.body.size()) {
            out.swap(t.body); // the common case of request(): no copy
        } else {
            out.append(input);
        }
        t.consumed(0);
        if (t.state == State::Done) {
            t.splitter_finished = true;
            co_return out;
        }
        if (t.state == State::Failed) throw *t.error;
        t.resume();
        if (!t.unread().empty()) continue;
        co_await t.async_wait_change(asio::use_awaitable);
    }
}

} // namespace zelto::runtime
