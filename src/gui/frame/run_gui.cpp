#include "gui/frame/run_gui.hpp"

#include "config/store.hpp"
#include "core/free_heap.hpp"
#include "engine/start_config.hpp"
#include "gui/platform/app_activation.hpp"
#include "gui/platform/cursors.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/frame/frame.hpp"
#include "gui/platform/gl_textures.hpp"
#include "gui/frame/frame_pacer.hpp"
#include "gui/frame/input_queue.hpp"
#include "gui/platform/platform_file_dialogs.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/platform/window_chrome.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/frame/window_icon.hpp"
#include "gui/frame/window_requests.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>

#include "gui/platform/gl.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace vestrel::gui {

namespace {

constexpr const char* kWindowTitle = "vestrel";

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unbekannter Fehler des Fenstersystems";
}

// The native window and its event loop (main thread only).
class GlfwHost final : public WindowHost {
public:
    explicit GlfwHost(GLFWwindow* w) : window_(w) {}

    void set_visible(bool visible) override {
        wants_visible_ = visible;
        if (visible) {
            glfwShowWindow(window_);
            shown_ = true;
        } else {
            glfwHideWindow(window_);
        }
    }
    void focus() override {
        bring_app_to_front();
        glfwFocusWindow(window_);
    }
    void request_repaint() override { pacer_.request_frame(); }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        pacer_.request_frame_at(FramePacer::Clock::now() + delay);
    }
    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    void close_for_good() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

    // Takes the window system's events; sleeps until an event, a posted
    // request or the next requested time unless a frame is due or input
    // waits for its frame. Whatever woke the loop gets a frame.
    void wait(const InputQueue& input) {
        if (pacer_.due(FramePacer::Clock::now()) || !input.empty()) {
            glfwPollEvents();
            return;
        }
        if (auto until = pacer_.sleep_until()) {
            double seconds = std::chrono::duration<double>(*until - FramePacer::Clock::now()).count();
            glfwWaitEventsTimeout(std::max(0.0, seconds));
        } else {
            glfwWaitEvents();
        }
        pacer_.request_frame();
    }
    void frame_started() { pacer_.frame_started(FramePacer::Clock::now()); }
    void frame_drawn(bool input, bool settling) {
        pacer_.frame_drawn(input, settling);
        // The window appears after its first frame, unless that frame hid it.
        if (!shown_ && wants_visible_) {
            glfwShowWindow(window_);
            focus();
            shown_ = true;
        }
    }
    // Whether the loop will sleep after this frame until something happens.
    bool idle(const InputQueue& input) const { return input.empty() && !pacer_.due(FramePacer::Clock::now()); }

private:
    GLFWwindow* window_;
    FramePacer pacer_;
    bool wants_visible_ = true;
    bool shown_ = false;
};

render::RgbImage read_framebuffer(GLFWwindow* window) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    render::RgbImage img{uint32_t(w), uint32_t(h), std::vector<uint8_t>(size_t(w) * h * 3)};
    std::vector<uint8_t> rows(img.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < h; ++y) {
        std::copy_n(rows.begin() + ptrdiff_t(y) * w * 3, size_t(w) * 3,
                    img.pixels.begin() + ptrdiff_t(h - 1 - y) * w * 3);
    }
    return img;
}

// Owns GLFW, the window and the ImGui backends for the loop's lifetime.
struct NativeWindow {
    GLFWwindow* window = nullptr;
    bool glfw_up = false;

    ~NativeWindow() {
        if (window) glfwDestroyWindow(window);
        if (glfw_up) glfwTerminate();
    }
};

// ImGui's GLFW and OpenGL backends, shut down before the ImGui context goes.
struct ImGuiBackends {
    bool glfw = false;
    bool gl = false;
    ~ImGuiBackends() {
        if (gl) ImGui_ImplOpenGL3_Shutdown();
        if (glfw) ImGui_ImplGlfw_Shutdown();
    }
};

Status open_window(NativeWindow& nw, const IconImage& icon) {
    // A menu-bar app from the start: GLFW makes no menu bar of its own, and
    // the working folder stays where the program was started (GLFW would
    // change it to the bundle's resources, where relative paths such as
    // the configuration's given on the command line no longer lead).
    glfwInitHint(GLFW_COCOA_MENUBAR, GLFW_FALSE);
    glfwInitHint(GLFW_COCOA_CHDIR_RESOURCES, GLFW_FALSE);
    become_menu_bar_app();
    if (!glfwInit()) return fail(glfw_error_text());
    nw.glfw_up = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The window draws flat 2D without depth test or stencil: no buffers for
    // them, each the size of the window.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    nw.window = glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr);
    if (!nw.window) return fail(glfw_error_text());
    glfwSetWindowSizeLimits(nw.window, kWindowMinWidth, kWindowMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!icon.empty()) {
        GLFWimage image{int(icon.width), int(icon.height), const_cast<unsigned char*>(icon.rgba.data())};
        glfwSetWindowIcon(nw.window, 1, &image);
    }
    apply_window_chrome(nw.window);
    glfwMakeContextCurrent(nw.window);
    glfwSwapInterval(1);
    return {};
}

float pixel_ratio(GLFWwindow* window) {
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window, &ww, &wh);
    glfwGetFramebufferSize(window, &fw, &fh);
    return ww > 0 ? std::max(1.0f, float(fw) / float(ww)) : 1.0f;
}

// Draws one frame; true when it handed ImGui input from the queue.
bool draw_frame(SettingsWindow& w, UiContext& ui, GLFWwindow* window, InputQueue& input) {
    refresh_theme(ui.theme);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The backend has read the window's size and the time; the input comes
    // from the queue, one frame's worth (the backend's own reading of the
    // pointer is replaced).
    bool fed = input.feed(ImGui::GetIO(), ui.key_presses);
    ImGui::NewFrame();
    window_logic(w);
    main_window_update(w);
    render_frame();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    Rgba bg = ui.theme.current().palette.window_bg;
    glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    return fed;
}

}  // namespace

Result<WindowStart> prepare_window_start(const std::filesystem::path& config_path, bool hidden,
                                         const std::function<Status(const std::filesystem::path&)>& write_example) {
    std::error_code ec;
    auto st = std::filesystem::status(config_path, ec);
    if ((ec || !std::filesystem::exists(st)) && write_example) VCHECK(write_example(config_path));
    WindowStart start;
    start.config_path = config_path;
    start.hidden = hidden;
    auto loaded = engine::load_start_config(config_path, start.config_file);
    if (loaded) {
        start.config = std::move(*loaded);
        return start;
    }
    start.config_error = fmt::format("{:#}", loaded.error());
    VTRY(start.config, config::parse_config(""));
    return start;
}

Status run_gui(GuiLaunch launch) {
    VTRY(WindowStart start, prepare_window_start(launch.config_path, launch.hidden, launch.write_example_config));
    NativeWindow nw;
    // GLFW keeps its own copy of the icon.
    if (Status opened = open_window(nw, window_icon(executable_path(), WINDOW_ICON_PNG)); !opened) {
        return fail(fmt::format("Fenster ließ sich nicht öffnen: {}", opened.error().outer()));
    }
    GlfwHost host(nw.window);
    FontSet fonts;
    UiContext ui(nullptr, &fonts, &host);
    std::unique_ptr<SystemAppearance> appearance =
        launch.hooks.appearance ? std::move(launch.hooks.appearance) : platform_system_appearance();
    ui.theme.system = appearance.get();
    fonts.install(window_font_definitions(system_font_candidates()), *ImGui::GetIO().Fonts, pixel_ratio(nw.window));
    ImGui::GetIO().FontDefault = fonts.font(text_style(TextStyle::Body));
    ImGuiBackends backends;
    // The backend without its callbacks: ours queue the events (input_queue.hpp).
    backends.glfw = ImGui_ImplGlfw_InitForOpenGL(nw.window, false);
    backends.gl = ImGui_ImplOpenGL3_Init("#version 150");
    // The atlas goes to the GPU now, with one channel; its pixels in memory
    // are not needed after that.
    std::optional<SingleChannelFontTexture> font_texture;
    if (backends.gl && ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        font_texture.emplace(*ImGui::GetIO().Fonts);
        ImGui::GetIO().Fonts->ClearTexData();
        fonts.release_font_files(*ImGui::GetIO().Fonts);
        return_free_heap();  // building the atlas took some 20 MB for a moment
    }
    InputQueue input;
    install_input_queue(nw.window, input);
    struct RemoveInput {
        GLFWwindow* window;
        ~RemoveInput() { remove_input_queue(window); }
    } remove_input{nw.window};
    std::unique_ptr<Cursors> cursors = platform_cursors(nw.window);
    ui.note_items = launch.hooks.note_items;

    auto requests = std::make_shared<WindowRequests>();
    requests->set_waker([] { glfwPostEmptyEvent(); });
    std::unique_ptr<MenuSystem> menus =
        launch.hooks.make_menus ? launch.hooks.make_menus() : platform_menu_system();
    std::unique_ptr<FileDialogs> dialogs =
        launch.hooks.make_dialogs ? launch.hooks.make_dialogs() : platform_file_dialogs();
    GlTextures textures;
    WindowPlatform platform;
    platform.host = &host;
    platform.textures = &textures;
    platform.menus = menus.get();
    platform.dialogs = dialogs.get();
    platform.launch_agent = std::move(launch.launch_agent);
    platform.exit_process = launch.hooks.exit_process;

    auto created = app_creator(std::move(start), ui, std::move(platform), requests, launch.start_engine);
    if (!created) {
        requests->shut_down();
        return fail(fmt::format("Fenster ließ sich nicht öffnen: {}", created.error().outer()));
    }
    SettingsWindow& w = **created;

    for (uint64_t index = 0;; ++index) {
        host.wait(input);
        if (requests->take_bring_to_front()) {
            host.set_visible(true);
            host.focus();
            host.request_repaint();
        }
        if (requests->take_repaint()) host.request_repaint();
        host.frame_started();
        ui.items.clear();
        ui.cursor = CursorShape::None;
        bool fed = draw_frame(w, ui, nw.window, input);
        ui.key_presses.clear();
        cursors->show(ui.cursor);
        glfwSwapBuffers(nw.window);
        host.frame_drawn(fed || !input.empty(), toolkit_settling());
        if (launch.hooks.after_frame) {
            FrameView view{index, w, ui, 0, 0, [&] { return read_framebuffer(nw.window); },
                           [&] { glfwSetWindowShouldClose(nw.window, GLFW_TRUE); }, host.idle(input)};
            glfwGetWindowPos(nw.window, &view.window_x, &view.window_y);
            launch.hooks.after_frame(view);
        }
        if (glfwWindowShouldClose(nw.window)) break;
    }
    requests->shut_down();
    on_window_exit(w);
    w.key_textures.clear();
    return {};
}

}  // namespace vestrel::gui
