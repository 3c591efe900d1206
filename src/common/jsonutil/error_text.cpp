/*
 * Cuts everything through the first "] " when the text opens with "[json.", then escapes what
 * remains.
 */
#include "common/jsonutil/error_text.h"

#include "common/text.h"

namespace dv::common::jsonutil {

std::string ParseErrorText(std::string_view what) {
  if (const auto close = what.find("] "); what.starts_with("[json.") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return EscapeControls(what);
}

}  // namespace dv::common::jsonutil
