/*
 * Checks that every local TCP listener on a port belongs to the framework unit before any keys are
 * sent there. local_listeners splits each /proc/net/tcp or tcp6 line into fields. It keeps the
 * listening sockets on the port whose address is loopback or every interface, and yields their
 * inode and owner uid. parse_unit_owner reads the unit's main PID and user from "systemctl show",
 * and process_holds_socket looks for an inode among that PID's descriptor links.
 * port_belongs_to_framework runs them in that order and accepts the port only when each listener
 * passes one of the two ownership tests.
 */
#include "services/deployment/listener_check.hpp"

#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include <bit>
#include <charconv>
#include <pwd.h>
#include <sstream>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

namespace {

constexpr std::string_view LISTEN_STATE = "0A";
// Read cap for each table: 64 << 20 bytes, that is 64 MiB, passed to platform::read_file as its
// limit.
constexpr std::size_t MAX_PROC_NET_BYTES = std::size_t{64} << 20;

// Splits on runs of spaces and tabs, so leading, trailing and repeated separators give no empty
// fields: "  a \tb" yields {"a", "b"}. The views point into line, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The whole text must parse in base. Trailing characters, an empty text or an out-of-range value
// give nullopt: "1F90" in base 16 is 8080, but "1F90 " fails.
template <class Number> std::optional<Number> number(std::string_view text, int base) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An address of /proc/net/tcp (IPv4, 8 hex digits in the host's byte order, which puts the
// first octet last on little-endian machines) or tcp6 (32 digits) that only this machine
// reaches, or the address of every interface.
bool loopback_or_any(std::string_view address) {
    // All zeros, in either width, is the address of every interface.
    if (address.find_first_not_of('0') == std::string_view::npos) return true;
    auto v4_loopback = [](std::string_view v4) {
        // 127.0.0.0/8: the first octet is printed last on little-endian machines.
        return std::endian::native == std::endian::little ? v4.ends_with("7F")
                                                          : v4.starts_with("7F");
    };
    // Any width other than 8 or 32 digits is refused.
    if (address.size() == 8) return v4_loopback(address);
    if (address.size() != 32) return false;
    if (address == "00000000000000000000000001000000") return true; // ::1
    // ::ffff:127.x.y.z
    return address.starts_with("0000000000000000FFFF0000") && v4_loopback(address.substr(24));
}

} // namespace

std::vector<Listener> local_listeners(std::string_view proc_net_tcp, int port) {
    std::vector<Listener> found;
    std::istringstream in{std::string(proc_net_tcp)};
    for (std::string line; std::getline(in, line);) {
        // The table's title line is dropped by the next check, because its fourth field is a
        // column name and not the state value; short lines fail the field count.
        const auto fields = fields_of(line);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10 || fields[3] != LISTEN_STATE) continue;
        // The local address is "address:port", so splitting at the last colon leaves the port as
        // hex digits.
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        // A port that does not parse compares unequal to port, so that line is skipped.
        const auto local_port = number<int>(fields[1].substr(colon + 1), 16);
        if (local_port != port || !loopback_or_any(fields[1].substr(0, colon))) continue;
        // Field 7 is the owner uid and field 9 the socket inode; a line where either fails to
        // parse is left out.
        const auto uid = number<uid_t>(fields[7], 10);
        const auto inode = number<unsigned long>(fields[9], 10);
        if (uid && inode) found.push_back({*inode, *uid});
    }
    return found;
}

bool process_holds_socket(const fs::path& root, pid_t pid, unsigned long inode) {
    // MainPID 0 names no process to search. parse_unit_owner also gives 0 when the field is
    // missing or unreadable.
    if (pid <= 0) return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    // Descriptor links read as "socket:[inode]" for sockets, so a text compare finds the held one.
    // below_root places root in front of /proc.
    const fs::path fds = platform::below_root(root, "/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    // An error opening or advancing the directory, such as a process that is gone or no
    // permission, ends the search with false; an unreadable link is not a match.
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(it->path(), link_ec).string() == wanted && !link_ec) return true;
    }
    return false;
}

UnitOwner parse_unit_owner(std::string_view systemctl_show) {
    UnitOwner owner;
    std::istringstream in{std::string(systemctl_show)};
    for (std::string line; std::getline(in, line);) {
        // Lines are trimmed first, so surrounding blanks or a carriage return do not hide a key. A
        // repeated key takes the later line, and a MainPID that does not parse becomes 0.
        std::string_view text = platform::trim(line);
        if (text.starts_with("MainPID="))
            owner.main_pid = number<pid_t>(text.substr(8), 10).value_or(0);
        else if (text.starts_with("User="))
            owner.user = std::string(text.substr(5));
    }
    return owner;
}

asio::awaitable<bool> port_belongs_to_framework(const DeploymentEnvironment& env, int port,
                                                Progress& progress) {
    const std::string port_text = std::to_string(port);
    std::vector<Listener> listeners;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        try {
            // A table that cannot be read is logged and leaves text empty, so it adds no listeners
            // while the other table is still read.
            text = platform::read_file(env.path(table), MAX_PROC_NET_BYTES);
        } catch (const std::exception& e) {
            service_logger()->warn("读取 {} 失败: {}", table, e.what());
        }
        for (const auto& listener : local_listeners(text, port)) listeners.push_back(listener);
    }
    // No listener at all is refused as well, since nothing then shows who would receive the keys.
    if (listeners.empty()) {
        progress.log(_("✗ Nothing is found listening on port {port}, so the keys are not sent.",
                       {{"port", port_text}}));
        co_return false;
    }
    auto shown = co_await env.runner.run(command_of("systemctl", "show", std::string(FRAMEWORK_UNIT),
                                                    "--property=MainPID", "--property=User"));
    const UnitOwner owner = parse_unit_owner(output_text(shown));
    std::optional<uid_t> unit_uid;
    // An empty User means the unit runs as root, uid 0. A user name the account database does not
    // know leaves unit_uid empty, so only the main-process test can pass.
    if (owner.user.empty()) {
        unit_uid = 0;
    } else if (const passwd* account = ::getpwnam(owner.user.c_str()); account != nullptr) {
        unit_uid = account->pw_uid;
    }
    // Each listener must pass one test: its inode is among the main process's descriptors, or its
    // uid equals the unit's. The first listener that passes neither stops the check with false.
    for (const auto& listener : listeners) {
        if (process_holds_socket(env.root, owner.main_pid, listener.inode)) continue;
        if (unit_uid && listener.uid == *unit_uid) continue;
        service_logger()->error("端口 {} 的监听者不属于 {} 服务 (uid {}, inode {})", port,
                                FRAMEWORK_UNIT, listener.uid, listener.inode);
        progress.log(_("✗ Port {port} is held by a process of user id {uid}, not by the {unit} "
                       "service: the model keys are not sent to it.",
                       {{"port", port_text},
                        {"uid", std::to_string(listener.uid)},
                        {"unit", std::string(FRAMEWORK_UNIT)}}));
        co_return false;
    }
    co_return true;
}

} // namespace zelto::services::deployment
