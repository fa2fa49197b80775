/*
 * Holds the single settings record, built with its defaults on the first call.
 */
#include "platform/rtl/FormatSettings.h"

namespace rtl {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace rtl
