// The records the catalogue hands to the front end (shapes owned by the data contract).
#pragma once

#include "contract/records/catalog_records.hpp"

namespace velmo::catalog {

using contract::CatalogListing;
using contract::ListCatalogRequest;
using contract::ProjectRecord;
using contract::SessionRecord;

}  // namespace velmo::catalog
