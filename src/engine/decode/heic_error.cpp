/*
 * Turns the numeric error and suberror codes of a HEIF decode into readable names and joins them
 * with the decoder's message into one line of text. heif_error_text is the entry point: it looks
 * up both names, each lookup falling back to "Unknown" for any number it does not list, and
 * appends the message only when one is given and it is valid UTF-8.
 */
#include "decode/heic_error.hpp"

#include "platform/text.hpp"

#include <cstdint>

namespace fennow::engine {

// Codes 1 to 13 have names; 0, negative numbers and anything above 13 all give "Unknown", so every
// input yields some name.
std::string_view heif_error_code_name(int code) noexcept {
  switch (code) {
    case 1: return "InputDoesNotExist";
    case 2: return "InvalidInput";
    case 3: return "UnsupportedFileType";
    case 4: return "UnsupportedFeature";
    case 5: return "UsageError";
    case 6: return "MemoryAllocationError";
    case 7: return "DecoderPluginError";
    case 8: return "EncoderPluginError";
    case 9: return "EncodingError";
    case 10: return "ColorProfileDoesNotExist";
    case 11: return "PluginLoadingError";
    case 12: return "Canceled";       // newer libheif releases
    case 13: return "EndOfSequence";  // newer libheif releases
    default: return "Unknown";
  }
}

// Suberrors sit in sparse groups (0, 100–135, 1000, 2000–2006, 3000–3005, 4000, 5000, 6000–6002);
// any other value, including a gap such as 136 or 1001, gives "Unknown".
std::string_view heif_suberror_code_name(int subcode) noexcept {
  switch (subcode) {
    case 0: return "Unspecified";
    case 100: return "EndOfData";
    case 101: return "InvalidBoxSize";
    case 102: return "NoFtypBox";
    case 103: return "NoIdatBox";
    case 104: return "NoMetaBox";
    case 105: return "NoHdlrBox";
    case 106: return "NoHvcCBox";
    case 107: return "NoPitmBox";
    case 108: return "NoIpcoBox";
    case 109: return "NoIpmaBox";
    case 110: return "NoIlocBox";
    case 111: return "NoIinfBox";
    case 112: return "NoIprpBox";
    case 113: return "NoIrefBox";
    case 114: return "NoPictHandler";
    case 115: return "IpmaBoxReferencesNonexistingProperty";
    case 116: return "NoPropertiesAssignedToItem";
    case 117: return "NoItemData";
    case 118: return "InvalidGridData";
    case 119: return "MissingGridImages";
    case 120: return "InvalidCleanAperture";
    case 121: return "InvalidOverlayData";
    case 122: return "OverlayImageOutsideOfCanvas";
    case 123: return "AuxiliaryImageTypeUnspecified";
    case 124: return "NoOrInvalidPrimaryItem";
    case 125: return "NoInfeBox";
    case 126: return "UnknownColorProfileType";
    case 127: return "WrongTileImageChromaFormat";
    case 128: return "InvalidFractionalNumber";
    case 129: return "InvalidImageSize";
    case 130: return "InvalidPixiBox";
    case 131: return "NoAv1CBox";
    case 132: return "WrongTileImagePixelDepth";
    case 133: return "UnknownNclxColorPrimaries";
    case 134: return "UnknownNclxTransferCharacteristics";
    case 135: return "UnknownNclxMatrixCoefficients";
    case 1000: return "SecurityLimitExceeded";
    case 2000: return "NonexistingItemReferenced";
    case 2001: return "NullPointerArgument";
    case 2002: return "NonexistingImageChannelReferenced";
    case 2003: return "UnsupportedPluginVersion";
    case 2004: return "UnsupportedWriterVersion";
    case 2005: return "UnsupportedParameter";
    case 2006: return "InvalidParameterValue";
    case 3000: return "UnsupportedCodec";
    case 3001: return "UnsupportedImageType";
    case 3002: return "UnsupportedDataVersion";
    case 3003: return "UnsupportedColorConversion";
    case 3004: return "UnsupportedItemConstructionMethod";
    case 3005: return "UnsupportedHeaderCompressionMethod";
    case 4000: return "UnsupportedBitDepth";
    case 5000: return "CannotWriteOutputData";
    case 6000: return "PluginLoadingError";
    case 6001: return "PluginIsNotLoaded";
    case 6002: return "CannotReadPluginDirectory";
    default: return "Unknown";
  }
}

// Builds "Code(Subcode) message": code 2, subcode 101 and message "bad box" give
// "InvalidInput(InvalidBoxSize) bad box"; with a null or non-UTF-8 message the text is
// "InvalidInput(InvalidBoxSize) ", ending in the space.
std::string heif_error_text(int code, int subcode, const char* message) {
  std::string text(heif_error_code_name(code));
  text += '(';
  text += heif_suberror_code_name(subcode);
  text += ") ";
  // A message that fails the UTF-8 check is dropped whole rather than cut or escaped, so the
  // result holds only the two names and text that passed the check.
  if (message != nullptr && platform::is_valid_utf8(message)) text += message;
  return text;
}

}  // namespace fennow::engine
