// Name fields that rename what other records refer to (a page's name, an
// MQTT server's name): every new text of the field goes through a rename
// session (config/bindings.hpp) that begins with the field's first change
// and ends when the field is no longer being edited, so that the references
// follow the name and nothing else.
//
// Use, per frame, around the field of entry `index`:
//   Response r = themed_text_edit(id, text, options);
//   if (r.changed) rename_in_session(cfg, session, kind, index, text);
//   end_session_unless_editing(session, kind, index, r.focused);
#pragma once

#include "config/bindings.hpp"

#include <optional>
#include <string>

namespace vestrel::gui {

// Begins a session for (kind, index) unless one runs for it, then applies
// the text.
void rename_in_session(config::Config& cfg, std::optional<config::RenameSession>& session, config::RenameKind kind,
                       size_t index, std::string text);

// Ends the session of (kind, index) when its field was not being edited in
// this frame.
void end_session_unless_editing(std::optional<config::RenameSession>& session, config::RenameKind kind, size_t index,
                                bool editing);

}  // namespace vestrel::gui
