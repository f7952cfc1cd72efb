/*
 * Works on the text of a path: what stands up to the last slash is kept, and the name after it is
 * changed or judged. EncryptedName tries its candidate through Decrypted first, so that
 * DecryptedName leads back to the same path.
 */
#include "app/bvl/DefaultNames.h"

#include "app/JobNames.h"

namespace bvl {
namespace {

constexpr std::string_view kSuffix = ".bvl";

size_t NameStart(std::string_view path) {
    size_t slash = path.rfind('/');
    // "dir.d/notes" gives 6; a path without a slash is all name and gives 0.
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The name part turned back, or nothing.
std::optional<std::string> Decrypted(std::string_view name) {
    // Strictly longer, so that a bare ".bvl" gives nothing instead of an empty name.
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix))
        return std::string(name.substr(0, name.size() - kSuffix.size()));
    // Only a table entry counts; the proposal's ".org" is no inverse.
    if (name.ends_with('!')) {
        std::string back = app::DecryptTargetProposal(name);
        if (back != name) return back;
    }
    return std::nullopt;
}

// bvl's own private files, ".bvl-" and 32 hex digits (".tmp" may follow).
bool PrivateName(std::string_view name) {
    if (!name.starts_with(".bvl-")) return false;
    std::string_view rest = name.substr(5);
    // A three-pass run adds ".tmp" to its private result's name for the intermediate file.
    if (rest.ends_with(".tmp")) rest.remove_suffix(4);
    return rest.size() == 32 && rest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string EncryptedName(std::string_view path) {
    const size_t start = NameStart(path);
    const std::string_view name = path.substr(start);
    std::string bang = app::EncryptTargetProposal(name);
    // A '!' name that turns back into another name, or into none, would lose the original ending,
    // so it falls through to the suffix.
    if (bang.ends_with('!') && Decrypted(bang) == std::string(name)) return std::string(path.substr(0, start)) + bang;
    return std::string(path) + std::string(kSuffix);
}

std::optional<std::string> DecryptedName(std::string_view path) {
    const size_t start = NameStart(path);
    std::optional<std::string> name = Decrypted(path.substr(start));
    if (!name) return std::nullopt;
    return std::string(path.substr(0, start)) + *name;
}

bool LooksEncrypted(std::string_view path) {
    const std::string_view name = path.substr(NameStart(path));
    // Wider than DecryptedName: a bare ".bvl" or a '!' name that does not turn back counts too, so
    // a folder walk leaves it alone in both directions.
    return name.ends_with(kSuffix) || name.ends_with('!') || PrivateName(name);
}

}  // namespace bvl
