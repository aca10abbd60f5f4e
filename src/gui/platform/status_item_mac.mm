// The menu-bar status item on macOS: an NSStatusItem with an NSMenu whose
// entries report their id to the one process-wide handler. AppKit delivers
// menu actions on the main thread, inside the window's event loop.
#include "gui/platform/menu_bar.hpp"

#import <AppKit/AppKit.h>

#include <cstring>
#include <map>
#include <string>

namespace {
std::function<void(vestrel::gui::MenuEntryId)>& process_handler() {
    static std::function<void(vestrel::gui::MenuEntryId)> handler;
    return handler;
}
}  // namespace

@interface VestrelMenuTarget : NSObject
- (void)entryChosen:(id)sender;
@end

@implementation VestrelMenuTarget
- (void)entryChosen:(id)sender {
    NSMenuItem* item = (NSMenuItem*)sender;
    auto& handler = process_handler();
    if (handler) handler(vestrel::gui::MenuEntryId([item tag]));
}
@end

namespace vestrel::gui {

namespace {

NSString* ns_string(std::string_view s) {
    return [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
}

class MacStatusItem final : public StatusItem {
public:
    explicit MacStatusItem(NSStatusItem* item) : item_(item) {}
    ~MacStatusItem() override {
        if (item_ != nil) [[NSStatusBar systemStatusBar] removeStatusItem:item_];
    }

private:
    NSStatusItem* item_;
};

class MacMenuSystem final : public MenuSystem {
public:
    MacMenuSystem() : target_([[VestrelMenuTarget alloc] init]), menu_([[NSMenu alloc] initWithTitle:@""]) {
        [menu_ setAutoenablesItems:NO];
    }

    MenuEntryId new_entry(std::string_view title) override {
        static MenuEntryId last = 0;
        MenuEntryId id = ++last;
        NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns_string(title)
                                                      action:@selector(entryChosen:)
                                               keyEquivalent:@""];
        [item setTarget:target_];
        [item setTag:NSInteger(id)];
        [item setEnabled:YES];
        entries_[id] = item;
        return id;
    }

    Status append(std::optional<MenuEntryId> entry) override {
        if (!entry) {
            [menu_ addItem:[NSMenuItem separatorItem]];
            return {};
        }
        auto it = entries_.find(*entry);
        if (it == entries_.end()) return fail("unbekannter Menüeintrag");
        if ([it->second menu] != nil) return fail("Menüeintrag steckt schon in einem Menü");
        [menu_ addItem:it->second];
        return {};
    }

    void install_handler(std::function<void(MenuEntryId)> handler) override {
        if (!process_handler()) process_handler() = std::move(handler);
    }

    Result<std::unique_ptr<StatusItem>> create_status_item(const MenuBarIcon& icon,
                                                           std::string_view tooltip) override {
        @autoreleasepool {
            NSInteger side = NSInteger(icon.side);
            NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                            pixelsWide:side
                                                                            pixelsHigh:side
                                                                         bitsPerSample:8
                                                                       samplesPerPixel:4
                                                                              hasAlpha:YES
                                                                              isPlanar:NO
                                                                        colorSpaceName:NSDeviceRGBColorSpace
                                                                          bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                                                           bytesPerRow:side * 4
                                                                          bitsPerPixel:32];
            if (rep == nil || icon.rgba.size() != size_t(side * side * 4)) {
                return fail("Menüleisten-Bild wird nicht angenommen");
            }
            std::memcpy([rep bitmapData], icon.rgba.data(), icon.rgba.size());
            // 44 pixels are 22 points: the menu bar's height on a dense screen.
            NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(side / 2.0, side / 2.0)];
            [image addRepresentation:rep];
            [image setTemplate:YES];

            NSStatusItem* item = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
            if (item == nil) return fail("die Menüleiste gibt keinen Platz her");
            NSStatusBarButton* button = [item button];
            if (button == nil) return fail("die Menüleiste gibt keinen Platz her");
            [button setImage:image];
            [button setTitle:@""];
            [button setToolTip:ns_string(tooltip)];
            [item setMenu:menu_];
            return std::unique_ptr<StatusItem>(std::make_unique<MacStatusItem>(item));
        }
    }

private:
    VestrelMenuTarget* target_;
    NSMenu* menu_;
    std::map<MenuEntryId, NSMenuItem*> entries_;
};

}  // namespace

std::unique_ptr<MenuSystem> platform_menu_system() { return std::make_unique<MacMenuSystem>(); }

}  // namespace vestrel::gui
