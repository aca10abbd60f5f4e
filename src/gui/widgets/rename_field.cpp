/*
 * Keeps at most one rename session in step with the field being edited: the first change starts
 * it, further changes reuse it, and a frame without editing clears it.
 */
#include "gui/widgets/rename_field.hpp"

#include <utility>

namespace vestrel::gui {

namespace {
bool runs_for(const std::optional<config::RenameSession>& s, config::RenameKind kind, size_t index) {
    return s && s->kind == kind && s->index == index;
}
}  // namespace

void rename_in_session(config::Config& cfg, std::optional<config::RenameSession>& session, config::RenameKind kind,
                       size_t index, std::string text) {
    // A session of another kind or index is replaced here, so the text is not applied to the entry
    // edited before.
    if (!runs_for(session, kind, index)) session = config::begin_rename(cfg, kind, index);
    config::apply_rename(cfg, *session, std::move(text));
}

void end_session_unless_editing(std::optional<config::RenameSession>& session, config::RenameKind kind, size_t index,
                                bool editing) {
    // The match keeps an idle field from ending the session of another field.
    if (!editing && runs_for(session, kind, index)) session.reset();
}

}  // namespace vestrel::gui
