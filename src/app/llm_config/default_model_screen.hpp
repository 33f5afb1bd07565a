#pragma once

// The form for the server-wide default models: a function model (among the models that can
// call functions or chat) and an embedding model, each optional. It completes with the
// setting to send, or nothing (cancel, Escape).

#include "app/shell.hpp"
#include "backend/models.hpp"

#include <ftxui/component/component_base.hpp>
#include <vector>

namespace zelto::app::llm_config {

ftxui::Component DefaultModelScreen(Shell& shell, std::vector<backend::ModelInfo> models,
                                    Dismiss<backend::LLMGlobalSetting> done);

} // namespace zelto::app::llm_config
