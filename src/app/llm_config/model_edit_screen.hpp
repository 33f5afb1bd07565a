#pragma once

// The form for one model: every field of the record, the capabilities as check boxes, the
// provider as a choice, the key masked and the extra data as JSON checked while it is typed.
// It completes with the record to save, a deletion request (see deletion_request) for the id
// it was opened with, or nothing (cancel, Escape). Save keeps the form open, with the reason
// under the field and in a notification, while the id is empty, a length is not a whole
// number or the JSON does not parse.

#include "app/llm_config/editable_model.hpp"
#include "app/shell/shell.hpp"

#include <ftxui/component/component_base.hpp>
#include <optional>
#include <string>

namespace zelto::app::llm_config {

// A whole number written in `text` (blanks around it allowed); nothing otherwise.
std::optional<long> whole_number(std::string_view text);

// What the JSON status line says about `json_text`, and whether it is an error.
std::pair<std::string, bool> json_status(const std::string& json_text);

ftxui::Component ModelEditScreen(Shell& shell, EditableModelConfig record,
                                 Dismiss<EditableModelConfig> done);

} // namespace zelto::app::llm_config
