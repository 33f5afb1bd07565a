#pragma once

// The live endpoint checks the settings screen and the start-up check run, behind one seam so
// that tests decide their answers and their timing.

#include "platform/paths.hpp"
#include "services/validators.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelto::app {

struct EndpointChecks {
    // An OpenAI-compatible chat model: endpoint, API key, model, time limit.
    std::function<boost::asio::awaitable<services::ValidationResult>(
        std::string, std::string, std::string, std::chrono::milliseconds)>
        chat_model;
    // A framework server: address, access token.
    std::function<boost::asio::awaitable<services::ConnectionResult>(std::string, std::string)>
        framework;
    // The models an OpenAI-compatible endpoint lists: endpoint, API key. Optional: without
    // it no list is offered.
    std::function<boost::asio::awaitable<std::vector<std::string>>(std::string, std::string)>
        list_models{};
};

// The checks of the validators, against the live endpoints.
EndpointChecks live_endpoint_checks(boost::asio::any_io_executor executor,
                                    const platform::EnvLookup& env);

} // namespace zelto::app
