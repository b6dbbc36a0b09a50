// The network UPS server on a real socket, in this process, against one client's byte stream and
// the way it ends.
//
// The input's first byte says how the client ends: a close (0), a reset with replies unread (1) or
// a half-close after which it reads to the server's close (2); the second byte, where in the
// stream the close or reset comes (a share of its length, in 255ths). The rest is sent as it is.
// The server must live through every input, drop the client at its end, and answer a half-closed
// client at least one line for each request line it sent, unless a LOGOUT ended the conversation.
#include <QCoreApplication>
#include <QHostAddress>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "network/NutServer.h"
#include "tests/network/NetTest.h"
#include "tests/network/RawClient.h"

namespace zornik::fuzz {
namespace {

network::NutServer& Server() {
  static int argc = 1;
  static char name[] = "fuzz_nut_server";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static const std::unique_ptr<network::NutServer> server = [] {
    NutSetup setup;
    setup.Units = [] { return test::TestUnits(); };
    setup.Users = {{"admin", "a secret", true}};
    setup.Version = "1.3";
    auto s = std::make_unique<network::NutServer>(setup);
    QString error;
    Require(s->Listen({QHostAddress::LocalHost}, 0, error), "the server listens");
    return s;
  }();
  return *server;
}

}  // namespace
}  // namespace zornik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zornik::fuzz::Require;
  if (size < 2) {
    return 0;
  }
  zornik::network::NutServer& server = zornik::fuzz::Server();
  const int end = data[0] % 3;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = end == 2 ? stream.size() : stream.size() * data[1] / 255;
  zornik::test::RawClient client(server.ServerPort());
  Require(client.Connected(), "the client connects");
  client.Send(stream.substr(0, cut));
  const QByteArray replies = client.End(end);
  if (end == 2) {
    const auto lines = std::count(stream.begin(), stream.end(), '\n');
    const bool logout = stream.find("LOGOUT") != std::string_view::npos;
    Require(logout || replies.count('\n') >= lines,
            "a reply for each line of a half-closed client");
  }
  Require(zornik::test::Until([&] { return server.Clients() == 0; }), "the client is dropped");
  return 0;
}
