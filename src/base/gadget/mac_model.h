// MacModel, a row of the device database's `macs` table with the name of its
// processor, looked up by id, by model identifier, or by model identifier and
// processor brand.
#ifndef BASE_GADGET_MAC_MODEL_H_
#define BASE_GADGET_MAC_MODEL_H_

#include <memory>
#include <string>

#include "base/gadget/model.h"

namespace gadget {

class MacModel : public Model {
 public:
  MacModel();
  ~MacModel() override;

  [[nodiscard]] std::string platform() const override;  // "mac"
  [[nodiscard]] std::string table() const override;     // "macs"

  // Each returns an empty pointer when no row matches.
  static std::shared_ptr<MacModel> lookup(int id);
  static std::shared_ptr<MacModel> lookup(const std::string& model_id);
  // `brand` is bound unchanged; the query trims spaces (only) around it.
  static std::shared_ptr<MacModel> lookup(const std::string& model_id,
                                          const std::string& brand);

  std::string processor_name;
};

}  // namespace gadget

#endif  // BASE_GADGET_MAC_MODEL_H_
