/*
 * Derives the key sum and the proposed target names from what the user typed, without touching any
 * file.
 */
#include "app/JobNames.h"

#include "BuildSettings.h"

namespace app {

uint16_t KeySum(std::string_view password) {
    uint16_t sum = 0;
    if (password.empty()) {
        sum = settings::kDefaultKeyValue;
    } else {
        // Bytes from 80h up count as 128 to 255, not as negative numbers; "AB" gives 65 + 66 =
        // 131.
        for (char c : password) sum = static_cast<uint16_t>(sum + static_cast<unsigned char>(c));
    }
    if (password == std::string_view(settings::kReservedPassword)) sum = 0;
    return sum;
}

std::string EncryptTargetProposal(std::string_view source) {
    std::string proposal(source);
    if (source.find('.') != std::string_view::npos)
        proposal.back() = '!';
    else
        proposal += ".bvl";
    return proposal;
}

std::string DecryptTargetProposal(std::string_view source) {
    size_t dot = source.find('.');
    if (dot == std::string_view::npos) return std::string(source) + ".org";
    if (dot + 1 == source.size()) return std::string(source.substr(0, dot)) + ".org";
    // What lies between the first dot and the last character: "brief.tx!" gives "tx", which
    // restores "brief.txt".
    std::string_view middle = source.substr(dot + 1, source.size() - dot - 2);
    for (std::string_view entry : kKnownExtensions)
        if (middle == entry.substr(0, 2)) return std::string(source.substr(0, dot + 1)) + std::string(entry);
    return std::string(source);
}

}  // namespace app
