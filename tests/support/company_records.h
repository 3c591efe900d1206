// A company record with every field filled, for the tests of the company register's record,
// its stored form and (later) its import.
#pragma once

#include "importer/bolagsverket/record.h"

namespace dv::testsupport {

inline importer::bolagsverket::CompanyRecord SampleCompanyRecord() {
  importer::bolagsverket::CompanyRecord r;
  r.org_nr = "5560000001";
  r.id_type = "ORGNR-IDORG";
  r.namnskydds_lopnummer = 0;
  r.registreringsland = "SE-LAND";
  r.organisationsnamn = {{"Exempel AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", "Handel"},
                         {"Ex", "SARSKILT", "", ""}};
  r.organisationsform = "AB-ORGFO";
  r.avregistreringsdatum = common::Timestamp::FromDate(2022, 5, 6);
  r.avregistreringsorsak_kod = "AVREG";
  r.avregistreringsorsak_text = "Avregistrerad";
  r.avveckling_omstrukturering = {{"LI", "Likvidation", "2021-01-01"}};
  r.registreringsdatum = common::Timestamp::FromDate(2001, 2, 3);
  r.verksamhetsbeskrivning = "Konsult";
  r.utdelningsadress = "Gatan 1";
  r.co_adress = "c/o Nils";
  r.postnummer = "114 55";
  r.postort = "STOCKHOLM";
  r.land = "SE-LAND";
  return r;
}

}  // namespace dv::testsupport
