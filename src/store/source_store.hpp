#pragma once

#include <string_view>
#include <vector>

#include "domain/classifiers.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeletePaymentMethod while a source, live or deleted, names the method.
inline constexpr std::string_view kPaymentMethodInUse = "cirsmas apmaksas veids tiek izmantots citur un to nevar izdzēst";
// The refusal of DeletePaymentMethod when its statement fails.
inline constexpr std::string_view kSourceBadRequest = "nepareiza pieprasījuma forma";

class SourceStore {
 public:
  virtual ~SourceStore() = default;

  // ---- Payment methods (sqlstore/classifiers.cpp)

  // Stores the name under a new id, times now.
  virtual Result<domain::SourcePayment> CreatePaymentMethod(std::string_view name) = 0;
  // The live methods, in no particular order.
  virtual Result<std::vector<domain::SourcePayment>> GetPaymentMethods() = 0;
  // Deletes the row outright; refused with kPaymentMethodInUse while any
  // source names it, kSourceBadRequest when the statement fails.
  virtual Result<void> DeletePaymentMethod(std::string_view id) = 0;
  // Renames the row with the method's id. The result is the given id, name
  // and created_at with updated_at now and deleted_at 0.
  virtual Result<domain::SourcePayment> UpdatePaymentMethod(const domain::SourcePayment& method) = 0;
};

}  // namespace vd::store
