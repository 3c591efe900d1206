/*
 * Writes a record as text, either its data alone or a full zone-file line whose type and data
 * columns depend on whether the scanner can read the type's own form.
 */
#include "dns/record.h"

#include "dns/rdata_text.h"
#include "dns/text_codec.h"

namespace dv::dns {

std::string RdataText(const Record& record) { return RdataText(record.rr_type, record.rdata); }

Status AppendZoneFileLine(std::string& out, const Record& record) {
  constexpr std::uint16_t kTypeApl = 42;
  const bool own_form = HasTextForm(record.rr_type);
  // This precedes the first append, so a failure leaves `out` unchanged. An empty APL passes and
  // its data becomes "\# 0".
  if (own_form && record.rdata.empty() && record.rr_type != kTypeApl) {
    return Errorf(ErrorKind::kValidation, "{} {}: empty record data", record.owner,
                  TypeText(record.rr_type));
  }
  out.append(record.owner);
  out.push_back('\t');
  AppendDecimal(out, record.ttl);
  out.push_back('\t');
  out.append(ClassText(record.rr_class));
  out.push_back('\t');
  if (own_form && ScannerReadsText(record.rr_type, record.rdata)) {
    // Malformed data can come here too; the mnemonic then precedes generic data.
    AppendTypeText(out, record.rr_type);
    out.push_back('\t');
    AppendRdataText(out, record.rr_type, record.rdata);
  } else {
    out.append("TYPE");
    AppendDecimal(out, record.rr_type);
    out.push_back('\t');
    AppendGenericRdata(out, record.rdata);
  }
  return {};
}

}  // namespace dv::dns
