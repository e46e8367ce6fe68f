#pragma once
// Percent-encoding of text for URLs: every byte outside the unreserved set
// (ASCII letters, digits, "-", ".", "_", "~") becomes "%" and two upper-case
// hex digits; `also_keep` names further bytes left as they are (a path's
// "/", for one).
#include <string>
#include <string_view>

namespace calyvane {

std::string percent_encode(std::string_view text, std::string_view also_keep = {});

}  // namespace calyvane
