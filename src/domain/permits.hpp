#pragma once

// The papers of a forest source: felling permits, felling licences with the
// cadastre parcels they cover, and free documents, each with an optional
// stored file. Permits and licences also show the EUDR reference number of
// their first live link to a live EUDR code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The folders under the files directory that hold the papers' files.
inline constexpr std::string_view kPermitsFolder = "permits";
inline constexpr std::string_view kLicensesFolder = "licenses";
inline constexpr std::string_view kDocumentsFolder = "documents";

struct SourcePermit {
  std::string ID;
  std::string SourceID;
  std::string PermitNr;
  std::string County;
  std::string Parish;
  std::string CadastreNr;
  std::string Property;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string FileID;
  std::string FileDisplayName;  // never stored: the file record's name
  std::string EudrNr;
  double EudrAmount = 0;
  std::string FederationID;  // filled on a partner's copy only
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using P = SourcePermit;
    return vd::json::FieldList{
        json::field("id", &P::ID),
        json::field("source_id", &P::SourceID),
        json::field("permit_nr", &P::PermitNr),
        json::field("county", &P::County),
        json::field("parish", &P::Parish),
        json::field("cadastre_nr", &P::CadastreNr),
        json::field("property", &P::Property),
        json::field("date_from", &P::DateFrom),
        json::field("date_to", &P::DateTo),
        json::field("file_id", &P::FileID),
        json::field("file_display_name", &P::FileDisplayName),
        json::field("eudr_nr", &P::EudrNr, json::omitEmpty),
        json::field("eudr_amount", &P::EudrAmount, json::omitEmpty),
        json::field("federation_id", &P::FederationID, json::omitEmpty),
        json::field("federation_name", &P::FederationName, json::omitEmpty),
        json::field("created_at", &P::CreatedAt),
        json::field("updated_at", &P::UpdatedAt),
        json::field("deleted_at", &P::DeletedAt),
    };
  }
};

struct County {
  std::string CountyName;

  static constexpr auto fields() { return vd::json::FieldList{json::field("county_name", &County::CountyName)}; }
};

// A forest block of a cadastre parcel with the counties it lies in.
struct Block {
  std::string BlockNr;
  std::optional<std::vector<County>> Counties;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("block_nr", &Block::BlockNr),
        json::field("counties", &Block::Counties),
    };
  }
};

struct Cadastre {
  std::string CadastreNr;
  std::optional<std::vector<Block>> Blocks;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("cadastre_nr", &Cadastre::CadastreNr),
        json::field("blocks", &Cadastre::Blocks),
    };
  }
};

struct SourceLicense {
  std::string ID;
  std::string SourceID;
  std::string LicenseNr;
  std::string Forestry;
  std::string ForestryDepartment;
  std::optional<std::vector<Cadastre>> Cadastres;  // stored as JSON text; null when never given
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string FileID;
  std::string FileDisplayName;  // never stored: the file record's name
  std::string EudrNr;
  double EudrAmount = 0;
  std::string FederationID;  // filled on a partner's copy only
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using L = SourceLicense;
    return vd::json::FieldList{
        json::field("id", &L::ID),
        json::field("source_id", &L::SourceID),
        json::field("license_nr", &L::LicenseNr),
        json::field("forestry", &L::Forestry),
        json::field("forestry_department", &L::ForestryDepartment),
        json::field("cadastres", &L::Cadastres),
        json::field("date_from", &L::DateFrom),
        json::field("date_to", &L::DateTo),
        json::field("file_id", &L::FileID),
        json::field("file_display_name", &L::FileDisplayName),
        json::field("eudr_nr", &L::EudrNr, json::omitEmpty),
        json::field("eudr_amount", &L::EudrAmount, json::omitEmpty),
        json::field("federation_id", &L::FederationID, json::omitEmpty),
        json::field("federation_name", &L::FederationName, json::omitEmpty),
        json::field("created_at", &L::CreatedAt),
        json::field("updated_at", &L::UpdatedAt),
        json::field("deleted_at", &L::DeletedAt),
    };
  }
};

// A named document of a source; deleting one removes its row.
struct SourceDocument {
  std::string ID;
  std::string SourceID;
  std::string Name;
  std::string Type;
  std::string FileID;
  std::string FileDisplayName;  // never stored: the file record's name
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using D = SourceDocument;
    return vd::json::FieldList{
        json::field("id", &D::ID),
        json::field("source_id", &D::SourceID),
        json::field("name", &D::Name),
        json::field("type", &D::Type),
        json::field("file_id", &D::FileID),
        json::field("file_display_name", &D::FileDisplayName),
        json::field("created_at", &D::CreatedAt),
        json::field("updated_at", &D::UpdatedAt),
        json::field("deleted_at", &D::DeletedAt),
    };
  }
};

// The short cadastre text of delivery documents for one cadastre number:
// "Kv. <block> Ng. <counties joined by ", ">" for each block of each licence
// entry with exactly that number, then "<county>, <parish>" for each permit
// with it, joined by "; "; "_" when nothing matches; a text of more than 45
// characters is cut to its first 42 and "...".
std::string CadastreInfoString(const std::vector<SourceLicense>& licenses, const std::vector<SourcePermit>& permits,
                               std::string_view cadastre_nr);

// The earliest end of validity of a permit or licence that still counts as
// active at `now`: the local time three calendar months earlier, a day the
// earlier month lacks rolling over into the next (31 May -> 3 March).
std::int64_t ActiveValidityCutoff(std::int64_t now);

}  // namespace vd::domain
