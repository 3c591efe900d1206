#include "dns/record.h"

#include "dns/rdata_text.h"
#include "dns/text_codec.h"

namespace dv::dns {

std::string RdataText(const Record& record) { return RdataText(record.rr_type, record.rdata); }

void AppendZoneFileLine(std::string& out, const Record& record) {
  out.append(record.owner);
  out.push_back('\t');
  AppendDecimal(out, record.ttl);
  out.push_back('\t');
  out.append(ClassText(record.rr_class));
  out.push_back('\t');
  if (HasTextForm(record.rr_type)) {
    AppendTypeText(out, record.rr_type);
    out.push_back('\t');
    AppendRdataText(out, record.rr_type, record.rdata);
  } else {
    out.append("TYPE");
    AppendDecimal(out, record.rr_type);
    out.push_back('\t');
    AppendGenericRdata(out, record.rdata);
  }
}

}  // namespace dv::dns
