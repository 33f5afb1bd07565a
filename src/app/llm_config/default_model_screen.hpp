#pragma once

// The form for the server-wide default models: a function model (among the models that can
// call functions or chat) and an embedding model, each optional. It completes with the
// setting to send, or nothing (cancel, Escape). `chosen` marks the models of an earlier
// choice (one the server refused to save), when they are still listed.

#include "app/shell/shell.hpp"
#include "backend/models.hpp"

#include <ftxui/component/component_base.hpp>
#include <optional>
#include <vector>

namespace zelto::app::llm_config {

ftxui::Component DefaultModelScreen(Shell& shell, std::vector<backend::ModelInfo> models,
                                    Dismiss<backend::LLMGlobalSetting> done,
                                    std::optional<backend::LLMGlobalSetting> chosen = {});

} // namespace zelto::app::llm_config
