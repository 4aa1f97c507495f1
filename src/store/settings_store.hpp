#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/company.hpp"
#include "domain/preferences.hpp"
#include "store/result.hpp"

namespace vd::store {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored company row; the empty record when none is stored yet.
  virtual Result<domain::Company> GetCompanyDetails() = 0;
  // Creates the row (with a new id) or updates the one row in place; the
  // record's own id and times are not used. Returns the stored company id.
  virtual Result<std::string> UpdateCompanyDetails(const domain::Company& company) = 0;

  // The rows of that owner and category; an empty list when there are none.
  virtual Result<std::vector<domain::Preference>> GetPreferences(std::string_view user_id,
                                                                 std::string_view category) = 0;
  // Inserts each row in order, replacing the value of an existing key; stops
  // at the first failure (earlier rows stay stored).
  virtual Result<void> UpdatePreferences(const std::vector<domain::Preference>& preferences) = 0;
};

}  // namespace vd::store
