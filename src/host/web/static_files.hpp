// The static file service's pure parts: turning a request path into segments, a file inside
// the web root, its content type, and the nonce placed on an HTML page's bootstrap script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanur::host::web {

// The decoded, non-empty segments of a path; none when an escape is malformed or a segment
// is not UTF-8. '+' stays '+'.
std::optional<std::vector<std::string>> decode_path_segments(std::string_view path);

// The canonical file inside `root` that the segments name, with the folder and start-page
// fall-backs; none for anything outside the root, hidden, or not a regular file. Blocks.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         const std::vector<std::string>& segments);
std::optional<std::filesystem::path> resolve_candidate(const std::filesystem::path& root,
                                                       const std::filesystem::path& candidate);

std::string_view content_type_for(const std::filesystem::path& path);

// 16 random bytes in standard Base64; none when the system generator fails.
std::optional<std::string> make_nonce();

// The page with the nonce on its first bootstrap script tag that has none yet; none when no
// tag qualifies.
std::optional<std::string> inject_nonce(std::string_view html, std::string_view nonce);

// The folder the web server serves: ZANUR_WEB_ROOT, else "../Resources/web" or "data/web"
// beside the executable, the first that holds index.html, in canonical form.
std::optional<std::filesystem::path> resolve_web_root();
// The same from given candidates (the environment's value and the executable's path).
std::optional<std::filesystem::path> resolve_web_root(const std::optional<std::string>& env_root,
                                                      const std::optional<std::filesystem::path>& executable);

}  // namespace zanur::host::web
