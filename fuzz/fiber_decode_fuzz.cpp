// Feeds arbitrary bytes to the decoders of the fibre-data middleware's answers: the envelope
// with each kind of record, and the error list of a failure answer. Any crash, sanitizer
// report or hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiberclient/decode.h"

namespace decode = dv::fiberclient::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)decode::Envelope(text, &decode::DecodeNode);
  (void)decode::Envelope(text, &decode::DecodeArea);
  (void)decode::Envelope(text, &decode::DecodeConnectionPoint);
  (void)decode::Envelope(text, &decode::DecodeFMOArea);
  (void)decode::ErrorsOf(text);
  return 0;
}
