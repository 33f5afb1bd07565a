#pragma once

// The scripted replies of both fake servers: per path, a queue of replies taken one per
// request, and a responder for requests that find the queue empty. No locking: the server
// guards it with its own mutex.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::fakes::detail {

template <class ReplyT, class RequestT> class PathScripts {
public:
    using Responder = std::function<ReplyT(const RequestT&)>;

    void push(std::string_view path, ReplyT reply) {
        scripts_[std::string(path)].queue.push_back(std::move(reply));
    }
    void set_responder(std::string_view path, Responder responder) {
        scripts_[std::string(path)].responder = std::move(responder);
    }
    // Empties the path's queue and forgets its responder.
    void clear(std::string_view path) {
        const auto it = scripts_.find(path);
        if (it != scripts_.end()) scripts_.erase(it);
    }

    // The path's next queued reply; when there is none, `responder` becomes the path's
    // responder (empty when it has none), to be called outside the server's lock.
    std::optional<ReplyT> take(std::string_view path, Responder& responder) {
        const auto it = scripts_.find(path);
        if (it == scripts_.end()) return std::nullopt;
        if (!it->second.queue.empty()) {
            ReplyT reply = std::move(it->second.queue.front());
            it->second.queue.pop_front();
            return reply;
        }
        responder = it->second.responder;
        return std::nullopt;
    }

private:
    struct Script {
        std::deque<ReplyT> queue;
        Responder responder;
    };
    std::map<std::string, Script, std::less<>> scripts_;
};

} // namespace zelto::fakes::detail
