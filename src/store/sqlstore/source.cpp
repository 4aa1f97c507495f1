// sourceRepository: forest sources and what hangs off them; so far the
// payment methods of sources.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sqlstore/classifiers.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

namespace detail_source {

class sourceRepository final : public store::SourceStore {
 public:
  explicit sourceRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Payment methods (sqlstore/classifiers.cpp)

  store::Result<domain::SourcePayment> CreatePaymentMethod(std::string_view name) override {
    return classifiers::CreatePaymentMethod(*Db, name);
  }
  store::Result<std::vector<domain::SourcePayment>> GetPaymentMethods() override {
    return classifiers::GetPaymentMethods(*Db);
  }
  store::Result<void> DeletePaymentMethod(std::string_view id) override {
    return classifiers::DeletePaymentMethod(*Db, id);
  }
  store::Result<domain::SourcePayment> UpdatePaymentMethod(const domain::SourcePayment& method) override {
    return classifiers::UpdatePaymentMethod(*Db, method);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_source

std::shared_ptr<store::SourceStore> NewSourceRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_source::sourceRepository>(std::move(db));
}

}  // namespace vd::sqlstore
