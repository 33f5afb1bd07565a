#pragma once

// A scratch machine for the deployment engine run as the program runs it: the files a fresh
// installation of the distribution and of the installer leave below a system root, and
// stand-ins for the system tools that behave as on a machine where everything works.

#include "support/temp_dir.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelto::testing {

// Where the absolute path `absolute` of the machine lies in a scratch tree at `root`.
inline std::filesystem::path below(const std::filesystem::path& root,
                                   const std::string& absolute) {
    return root / std::filesystem::path(absolute).relative_path();
}

// The os-release text of the supported distribution.
inline const std::string TARNIX_OS_RELEASE = "NAME=\"Tarnix Linux\"\nID=tarnix\n";

// Below `root`: os-release, the distribution's repository, the installer's scripts and
// resources, the framework's configuration and the MCP centre with one service and two
// applications.
inline void write_installer_tree(const std::filesystem::path& root) {
    const auto at = [&root](const std::string& absolute) { return below(root, absolute); };
    write_text(at("/etc/os-release"), TARNIX_OS_RELEASE);
    write_text(at("/etc/yum.repos.d/Tarnix.repo"),
               "[OS]\nbaseurl=http://repo.example/OS/\n[VRAK]\n"
               "baseurl=http://repo.example/Tarnix/VRAK/main/x86_64/\n"
               "gpgkey=http://repo.example/KEY\n");
    const auto installer = at("/usr/lib/zelto-assistant/scripts");
    write_text(installer / "deploy", "#!/bin/bash\n");
    write_text(installer / "resources" / "config.toml",
               "[fastapi]\ndomain = \"0.0.0.0\"\nport = 8002\n\n[deploy]\nmode = \"local\"\n");
    write_text(installer / "1-check-env" / "check_env.sh", "echo check\n");
    write_text(installer / "2-install-dependency" / "install_TarnixOmbrel.sh", "echo deps\n");
    write_text(installer / "3-install-server" / "init_config.sh", "echo init\n");
    write_text(at("/etc/kelvane/config.toml"), "[deploy]\ndata_dir = \"/var/lib/kelvane\"\n");
    const auto center = at("/usr/lib/kelvane/mcp_center");
    write_text(center / "run.sh", "echo run\n");
    write_text(center / "service" / "mcp-files.service", "[Unit]\n");
    write_text(center / "mcp_config" / "files" / "config.json",
               R"({"name": "文件", "overview": "o", "description": "d",
                   "mcpServers": {"files_mcp": {"url": "http://127.0.0.1:12555/sse",
                                                "auto_install": 0}}})");
    write_text(center / "mcp_config" / "mcp_to_app_config.toml",
               "[[applications]]\nname = \"运维助手\"\ndescription = \"ops\"\n"
               "mcpPath = [\"files\", \"remote_mcp\"]\nfirst_questions = [\"磁盘?\"]\n\n"
               "[[applications]]\nname = \"Nothing\"\nmcpPath = []\n");
}

// The kernel's TCP socket list below `root` with the framework server listening on
// 127.0.0.1:`port` under root's user id, as the deployment checks it before it sends keys.
inline void write_framework_listener(const std::filesystem::path& root, int port) {
    char entry[160];
    std::snprintf(entry, sizeof entry,
                  "   0: 0100007F:%04X 00000000:0000 0A 00000000:00000000 00:00000000 "
                  "00000000     0        0 4242 1 0000000000000000 100 0 0 10 0\n",
                  port);
    write_text(below(root, "/proc/net/tcp"),
               "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
               "uid  timeout inode\n" +
                   std::string(entry));
}

// For runs whose scripts really run: the server's set-up (which prints a coloured line) and
// the MCP centre's start script start their units through the systemctl stand-in, and
// systemd's unit folder exists.
inline void write_scripts_that_start_units(const std::filesystem::path& root) {
    const auto at = [&root](const std::string& absolute) { return below(root, absolute); };
    write_text(at("/usr/lib/zelto-assistant/scripts/3-install-server/init_config.sh"),
               "echo -e '\\033[32m配置完成\\033[0m'\nsystemctl start kelvane\n");
    write_text(at("/usr/lib/kelvane/mcp_center/run.sh"), "systemctl start mcp-files\n");
    std::filesystem::create_directories(at("/etc/systemd/system"));
}

// A bash script at `path`, executable.
inline void write_program(const std::filesystem::path& path, const std::string& body) {
    write_text(path, "#!/bin/bash\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// sudo (runs its command), dnf (succeeds), npm (a loopback registry; "install" puts an
// opencode stand-in into `bin`) and systemctl (keeps each unit's state in a file below
// `units`) in `bin`. Each records its arguments as a line of $BIN/calls.
inline void write_stand_in_tools(const std::filesystem::path& bin,
                                 const std::filesystem::path& units) {
    const std::string record =
        "echo \"$(basename \"$0\") $*\" >> '" + (bin / "calls").string() + "'\n";
    const std::string opencode = (bin / "opencode").string();
    write_program(bin / "sudo", record + "[ \"$1\" = -n ] && shift\nexec \"$@\"\n");
    write_program(bin / "dnf", record + "exit 0\n");
    write_program(bin / "npm", record + "case \"$1\" in\n"
                                        "  config) echo http://127.0.0.1:9/ ;;\n"
                                        "  install) printf '#!/bin/bash\\n' > '" +
                                   opencode + "'; chmod +x '" + opencode +
                                   "'; echo 'npm WARN old'; echo 'added 1 package' ;;\n"
                                   "esac\nexit 0\n");
    const std::string state = units.string();
    write_program(bin / "systemctl",
                  record + "mkdir -p '" + state + "'\nunit=\"$2\"\ncase \"$1\" in\n" +
                      "  is-active) s=$(cat '" + state +
                      "'/\"$unit\" 2>/dev/null || echo inactive)\n"
                      "    echo \"$s\"; [ \"$s\" = active ] ;;\n"
                      "  start) echo active > '" +
                      state + "'/\"$unit\" ;;\n" + "  stop) echo inactive > '" + state +
                      "'/\"$unit\" ;;\n"
                      "  status) echo \"   Active: active (running)\" ;;\n"
                      "  list-unit-files) echo \"$2 enabled\" ;;\n"
                      "esac\nexit 0\n");
}

} // namespace zelto::testing
