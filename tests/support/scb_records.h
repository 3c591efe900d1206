// A sample enterprise of the statistics office's bulk file, every text filled but three
// industry codes, as the reader would give it.
#pragma once

#include "importer/scb/record.h"

namespace dv::testsupport {

inline importer::scb::ForetagRecord AcmeRecord() {
  importer::scb::ForetagRecord r;
  r.pe_org_nr = "165560000001";
  r.namn = "ACME AB";
  r.foretagsnamn = "Acme Konsult";
  r.juridisk_form = "49";
  r.ftgstat = "1";
  r.jestat = "1";
  r.sni_kod_1 = "62010";
  r.sni_kod_2 = "70220";
  r.gatuadress = "Storgatan 1";
  r.co_adress = "c/o Berg";
  r.postnr = "41301";
  r.postort = "G\xC3\xB6teborg";
  r.reg_datum = "20010203";
  r.reklamsparr = "1";
  return r;
}

}  // namespace dv::testsupport
