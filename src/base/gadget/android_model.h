// AndroidModel, a row of the device database's `android_devices` table with
// the name of its processor, looked up by model and motherboard or by id.
#ifndef BASE_GADGET_ANDROID_MODEL_H_
#define BASE_GADGET_ANDROID_MODEL_H_

#include <memory>
#include <string>

#include "base/gadget/model.h"

namespace gadget {

class AndroidModel : public Model {
 public:
  AndroidModel();
  ~AndroidModel() override;

  [[nodiscard]] std::string platform() const override;  // "android"
  [[nodiscard]] std::string table() const override;     // "android_devices"

  // The device for `model` on `motherboard`; failing that, the device whose
  // identifier row for `model` has the empty motherboard (any motherboard).
  // Empty when neither exists.
  static std::shared_ptr<AndroidModel> lookup(const std::string& model,
                                              const std::string& motherboard);
  static std::shared_ptr<AndroidModel> lookup(int id);

  std::string processor_name;
};

}  // namespace gadget

#endif  // BASE_GADGET_ANDROID_MODEL_H_
