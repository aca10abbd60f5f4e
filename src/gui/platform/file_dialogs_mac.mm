// The Mac's file dialogs: NSSavePanel and NSOpenPanel, run modally on the
// main thread. A filter becomes the panel's allowed content types (the
// panels show no filter names); the chosen URL's file-system representation
// is the path.
#include "gui/platform/platform_file_dialogs.hpp"

#import <AppKit/AppKit.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>

namespace vestrel::gui {

namespace fs = std::filesystem;

namespace {

NSString* ns_text(const std::string& s) {
    NSString* out = [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
    return out ? out : @"";
}

void allow_types(NSSavePanel* panel, const FileFilter& filter) {
    if (filter.extensions.empty()) return;
    if (@available(macOS 11.0, *)) {
        NSMutableArray<UTType*>* types = [NSMutableArray array];
        for (const auto& ext : filter.extensions) {
            UTType* t = [UTType typeWithFilenameExtension:ns_text(ext)];
            if (t) [types addObject:t];
        }
        panel.allowedContentTypes = types;
    } else {
        NSMutableArray<NSString*>* exts = [NSMutableArray array];
        for (const auto& ext : filter.extensions) [exts addObject:ns_text(ext)];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
        panel.allowedFileTypes = exts;
#pragma clang diagnostic pop
    }
}

std::optional<fs::path> chosen_path(NSSavePanel* panel, NSModalResponse response) {
    if (response != NSModalResponseOK || panel.URL == nil) return std::nullopt;
    const char* rep = panel.URL.fileSystemRepresentation;
    if (!rep) return std::nullopt;
    return fs::path(rep);
}

class MacDialogs final : public FileDialogs {
public:
    Choice save(const std::string& title, const std::string& proposed_name, const FileFilter& filter) override {
        @autoreleasepool {
            NSSavePanel* panel = [NSSavePanel savePanel];
            panel.title = ns_text(title);
            panel.message = ns_text(title);
            panel.nameFieldStringValue = ns_text(proposed_name);
            panel.canCreateDirectories = YES;
            allow_types(panel, filter);
            return chosen_path(panel, [panel runModal]);
        }
    }

    Choice open(const std::string& title, const FileFilter& filter, const fs::path& start_folder) override {
        @autoreleasepool {
            NSOpenPanel* panel = [NSOpenPanel openPanel];
            panel.title = ns_text(title);
            panel.message = ns_text(title);
            panel.canChooseFiles = YES;
            panel.canChooseDirectories = NO;
            panel.allowsMultipleSelection = NO;
            if (!start_folder.empty()) {
                panel.directoryURL = [NSURL fileURLWithFileSystemRepresentation:start_folder.c_str()
                                                                    isDirectory:YES
                                                                  relativeToURL:nil];
            }
            allow_types(panel, filter);
            return chosen_path(panel, [panel runModal]);
        }
    }
};

}  // namespace

std::unique_ptr<FileDialogs> platform_file_dialogs() { return std::make_unique<MacDialogs>(); }

}  // namespace vestrel::gui
