/*
 * Holds the fixed list that pairs each collection id with the function making its importer.
 */
#include "lantmateriet/importers/importers.h"

namespace dv::lantmateriet::importers {

const std::vector<Collection>& Collections() {
  // Built on first use and never changed, so the returned reference stays valid.
  static const std::vector<Collection> kList = {
      {"belagenhetsadresser", NewAddressImporter},   {"byggnader", NewBuildingImporter},
      {"fastighetsindelning", NewPropertyImporter},  {"ortnamn", NewPlaceNameImporter},
      {"kommun-lan-rike", NewAdminBoundaryImporter},
  };
  return kList;
}

}  // namespace dv::lantmateriet::importers
