// A virtual X screen for tests of the real program, and an X client that looks at it the way a
// window manager and an operator do: it finds a window by its title, reads the pixels the screen
// shows, lays a window of its own over part of the screen and takes it away again, pings a
// window with _NET_WM_PING and clicks with xdotool. Child processes are started with posix_spawn
// and always stopped and reaped when their object goes. No threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"

namespace zornik::xtest {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using test::ChildProcess;
using test::Environment;
using test::MsUntil;

// Xvfb on the first free display number, 1024 x 768 at 24 bits.
class VirtualScreen {
 public:
  VirtualScreen() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    const int passed = ready[1];
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZORNIK_XVFB_PROGRAM, "-displayfd", "3", "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"},
        Environment({}), [passed](posix_spawn_file_actions_t& actions) {
          test::OutputTo("/dev/null")(actions);
          posix_spawn_file_actions_adddup2(&actions, passed, 3);  // the display number comes here
        });
    ::close(ready[1]);
    const auto deadline = SteadyClock::now() + milliseconds(20000);
    std::string number;
    while (number.find('\n') == std::string::npos) {
      pollfd p{ready[0], POLLIN, 0};
      char c[16];
      ssize_t n = 0;
      if (::poll(&p, 1, MsUntil(deadline)) != 1 || (n = ::read(ready[0], c, sizeof c)) <= 0) {
        break;
      }
      number.append(c, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.find('\n') != std::string::npos) {
      display_ = ":" + number.substr(0, number.find('\n'));
    }
  }

  // ":N", empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// One connection to the screen.
class XClient {
 public:
  explicit XClient(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      throw std::runtime_error("cannot connect to " + display);
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    name_ = Atom("_NET_WM_NAME");
    // A window's answer to a ping comes to the root window (StructureNotify).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The mapped top-level window whose title holds `part`, 0 if none appears within `limit`.
  xcb_window_t FindWindow(const std::string& part, milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    do {
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
      const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
      const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
      for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            Title(children[i]).find(part) != std::string::npos) {
          return children[i];
        }
      }
      ::poll(nullptr, 0, 20);  // the server offers no event for "a window got this title"
    } while (SteadyClock::now() < deadline);
    return 0;
  }

  // A mapped window inside another top-level window (an icon embedded in a tray) whose title
  // holds `part`, 0 if none appears within `limit`.
  xcb_window_t FindEmbedded(const std::string& part, milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    do {
      std::vector<std::pair<xcb_window_t, int>> open{{screen_->root, 0}};
      while (!open.empty()) {
        const auto [window, depth] = open.back();
        open.pop_back();
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; i < count; ++i) {
          Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
              connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
          if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
          }
          if (depth >= 1 && Title(children[i]).find(part) != std::string::npos) {
            return children[i];
          }
          open.emplace_back(children[i], depth + 1);
        }
      }
      ::poll(nullptr, 0, 20);
    } while (SteadyClock::now() < deadline);
    return 0;
  }

  // The window's place on the screen and its size.
  Rect Place(xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
    if (!geometry || !origin) {
      return {};
    }
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }

  // What the screen shows in `r`, row by row, as 0xRRGGBB; empty on failure.
  std::vector<std::uint32_t> Pixels(Rect r) {
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                      static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                      ~0U),
        nullptr));
    const std::size_t count =
        static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != count * 4) {
      return {};
    }
    const std::uint8_t* data = xcb_get_image_data(image.get());
    std::vector<std::uint32_t> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {  // 32 bits a pixel: blue, green, red, unused
      pixels[i] =
          std::uint32_t{data[4 * i + 2]} << 16 | std::uint32_t{data[4 * i + 1]} << 8 | data[4 * i];
    }
    return pixels;
  }

  // A window of one colour over `r`, above every other, unknown to any window manager.
  xcb_window_t Cover(Rect r, std::uint32_t colour) {
    const xcb_window_t cover = xcb_generate_id(connection_);
    const std::uint32_t values[] = {colour, 1};  // background pixel, override redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover, screen_->root,
                      static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover);
    xcb_flush(connection_);
    return cover;
  }

  // Takes the cover away: the area under it is exposed and must be painted again.
  void Uncover(xcb_window_t cover) {
    xcb_destroy_window(connection_, cover);
    xcb_flush(connection_);
  }

  // Sends _NET_WM_PING to `window` as a window manager does; the time its answer took, or
  // nullopt when none came within `limit`.
  std::optional<milliseconds> Ping(xcb_window_t window, milliseconds limit) {
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = protocols_;
    ping.data.data32[0] = ping_;
    ping.data.data32[1] = ++pings_;  // told apart by this "time stamp"
    ping.data.data32[2] = window;
    const auto sent = SteadyClock::now();
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&ping));
    xcb_flush(connection_);
    const auto deadline = sent + limit;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        const bool answer = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                            message->type == protocols_ && message->data.data32[0] == ping_ &&
                            message->data.data32[1] == pings_;
        std::free(event);
        if (answer) {
          return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - sent);
        }
      }
      pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (xcb_connection_has_error(connection_) != 0 || ::poll(&p, 1, MsUntil(deadline)) != 1) {
        return std::nullopt;
      }
    }
  }

 private:
  template <typename T>
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  template <typename T>
  using Reply = std::unique_ptr<T, Free<T>>;

  xcb_atom_t Atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0,
                        static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::string Title(xcb_window_t window) {
    for (const xcb_atom_t property : {name_, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr));
      if (reply && xcb_get_property_value_length(reply.get()) > 0) {
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
      }
    }
    return {};
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t protocols_ = XCB_ATOM_NONE;
  xcb_atom_t ping_ = XCB_ATOM_NONE;
  xcb_atom_t name_ = XCB_ATOM_NONE;
  std::uint32_t pings_ = 0;
};

// A left click at `x`, `y` of the screen, as the operator makes it (xdotool, XTEST).
inline bool Click(const std::string& display, int x, int y) {
  ChildProcess xdotool(
      {ZORNIK_XDOTOOL_PROGRAM, "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
      Environment({"DISPLAY=" + display}));
  return xdotool.Wait(milliseconds(10000)) == 0;
}

}  // namespace zornik::xtest
