// Build-time tool: writes a C++ source file that embeds the boot page's assets
// (Brotli-compressed, or as they are with --stored for a build whose target has
// no Brotli decoder), the content security policy each one is served with, and
// the default window icon. It runs on the build machine, also in a cross build.
//
//   embed_assets [--stored] OUTPUT CSP WINDOW_ICON KEY=FILE...
//
// The policy of every HTML asset gets the SHA-256 hash source of the document's
// inline script added to its script-src directive.

#include <brotli/encode.h>
#include <glib.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string brotli_compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// The exact text between the document's first "<script>" and the following "</script>".
std::string inline_script(const std::string& html) {
    const std::string open = "<script>";
    const auto start = html.find(open);
    if (start == std::string::npos) throw std::runtime_error("the document has no inline <script>");
    const auto end = html.find("</script>", start);
    if (end == std::string::npos) throw std::runtime_error("the inline script is not closed");
    return html.substr(start + open.size(), end - start - open.size());
}

std::string sha256_source(const std::string& text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

// Appends `source` to the policy's script-src directive (adding the directive
// when the policy has none).
std::string with_script_source(const std::string& policy, const std::string& source) {
    const std::string directive = "script-src";
    auto at = policy.find(directive);
    while (at != std::string::npos && at != 0 && policy[at - 1] != ' ' && policy[at - 1] != ';') {
        at = policy.find(directive, at + 1);
    }
    if (at == std::string::npos) return policy + "; " + directive + " " + source;
    auto end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    return policy.substr(0, end) + " " + source + policy.substr(end);
}

std::string mime_type(const std::string& key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".svg")) return "image/svg+xml";
    if (key.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n    ";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    // A zero-length array is not valid C++: keep one byte and report the real size.
    if (bytes.empty()) out << "0";
    out << "\n};\n";
}

struct Asset {
    std::string key;
    std::string path;
};

enum class Storage { Brotli, Stored };

std::string stored_form(Storage storage, const std::string& content) {
    return storage == Storage::Brotli ? brotli_compress(content) : content;
}

void generate(Storage storage, const std::string& output, const std::string& policy,
              const std::string& icon_path, const std::vector<Asset>& assets) {
    std::ostringstream out;
    out << "// Generated by embed_assets at build time. Do not edit.\n"
        << "#include \"bootpage/embedded_assets.h\"\n\n"
        << "namespace zeld::bootpage {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        write_bytes(out, "kAsset" + std::to_string(i), stored_form(storage, read_file(assets[i].path)));
    }
    const std::string icon = icon_path.empty() ? std::string() : read_file(icon_path);
    write_bytes(out, "kWindowIcon", icon);
    out << "\nconstexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const std::string content = read_file(assets[i].path);
        const std::string mime = mime_type(assets[i].key);
        const std::string asset_policy =
            mime == "text/html" ? with_script_source(policy, sha256_source(inline_script(content))) : policy;
        out << "    {" << cpp_string(assets[i].key) << ", " << cpp_string(mime) << ", "
            << cpp_string(asset_policy) << ", {kAsset" << i << ", sizeof kAsset" << i << "}, "
            << content.size() << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n"
        << "std::span<const std::uint8_t> embedded_window_icon() {\n"
        << "    return {kWindowIcon, " << icon.size() << "};\n}\n\n"
        << "}  // namespace zeld::bootpage\n";

    // Rewrite only on change so that dependants are not rebuilt needlessly.
    std::string previous;
    try {
        previous = read_file(output);
    } catch (const std::exception&) {
    }
    if (previous == out.str()) return;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) throw std::runtime_error("cannot write " + output);
}

}  // namespace

int main(int argc, char** argv) {
    Storage storage = Storage::Brotli;
    if (argc > 1 && std::string(argv[1]) == "--stored") {
        storage = Storage::Stored;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::cerr << "usage: embed_assets [--stored] OUTPUT CSP WINDOW_ICON KEY=FILE...\n";
        return 2;
    }
    std::vector<Asset> assets;
    for (int i = 4; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals == std::string::npos) {
            std::cerr << "embed_assets: expected KEY=FILE, got " << argument << "\n";
            return 2;
        }
        assets.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
    }
    try {
        generate(storage, argv[1], argv[2], argv[3], assets);
    } catch (const std::exception& error) {
        std::cerr << "embed_assets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
