// The pointer shapes from AppKit: open hand, closed hand, drag-copy.
#include "gui/platform/cursors.hpp"

#import <AppKit/AppKit.h>

namespace vestrel::gui {

namespace {

class MacCursors final : public Cursors {
public:
    void show(CursorShape shape) override {
        switch (shape) {
            case CursorShape::None: return;
            case CursorShape::Grab: [[NSCursor openHandCursor] set]; return;
            case CursorShape::Grabbing: [[NSCursor closedHandCursor] set]; return;
            case CursorShape::Copy: [[NSCursor dragCopyCursor] set]; return;
        }
    }
};

}  // namespace

std::unique_ptr<Cursors> platform_cursors(GLFWwindow*) { return std::make_unique<MacCursors>(); }

}  // namespace vestrel::gui
