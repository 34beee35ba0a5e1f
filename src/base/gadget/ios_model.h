// iOSModel, a row of the device database's `ios_devices` table, looked up by
// device model identifier or by id.
#ifndef BASE_GADGET_IOS_MODEL_H_
#define BASE_GADGET_IOS_MODEL_H_

#include <memory>
#include <string>

#include "base/gadget/model.h"

namespace gadget {

class iOSModel : public Model {
 public:
  iOSModel();
  ~iOSModel() override;

  [[nodiscard]] std::string platform() const override;  // "ios"
  [[nodiscard]] std::string table() const override;     // "ios_devices"

  // Each returns an empty pointer when no row matches. Both join the
  // identifier table, so a device without identifier rows is never found.
  static std::shared_ptr<iOSModel> lookup(const std::string& model_id);
  static std::shared_ptr<iOSModel> lookup(int id);

  std::string processor_name;
  int processor_frequency = 0;
};

}  // namespace gadget

#endif  // BASE_GADGET_IOS_MODEL_H_
