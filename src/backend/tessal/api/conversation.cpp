/*
 * Holds the server-side conversation id of one chat client and sends the request that stops its
 * run. set_conversation_id and reset_conversation only change the local id. stop_conversation
 * needs an id and an open client; it posts /api/stop and leaves the id in place.
 */
#include "backend/tessal/api/conversation.hpp"

#include "backend/tessal/constants.hpp"
#include "backend/tessal/exceptions.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"

namespace zelto::backend::tessal::api {

namespace {
auto logger() {
    return log::get_logger("backend.tessal.services.conversation");
}
} // namespace

void TessalConversationManager::set_conversation_id(const std::string& id) {
    // Empty ids are ignored, so the last known id is never replaced by an empty one.
    if (id.empty() || id == id_) return;
    logger()->info("更新会话ID: {} -> {}", id_.value_or("空"), id);
    id_ = id;
}

void TessalConversationManager::reset_conversation() {
    if (id_) logger()->info("重置会话 - 清除会话ID: {}", *id_);
    id_.reset();
}

asio::awaitable<void> TessalConversationManager::stop_conversation() {
    if (!id_) {
        logger()->debug("No active Tessal conversation to stop");
        co_return;
    }
    // send reaches get_client through make_request, and get_client builds a new client when the
    // old one is closed. Checking here keeps a stop request from opening one.
    if (!http_.has_open_client()) {
        logger()->debug("HTTP client already closed, skip stop request");
        co_return;
    }
    runtime::HttpResponse response;
    try {
        response = co_await http_.send("POST", "/api/stop");
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "停止会话请求失败", e);
        // Transport failures become TessalAPIError 500; a non-200 answer keeps its own status and
        // error_text.
        throw TessalAPIError(500, std::string("Failed to stop conversation: ") + e.what());
    }
    if (response.status != HTTP_OK)
        throw TessalAPIError(static_cast<int>(response.status), error_text(response));
    logger()->info("Tessal 会话已停止 - ID: {}", *id_);
}

} // namespace zelto::backend::tessal::api
