#pragma once
// The exception family of the platform. Every failure in Corvane is one of these,
// carrying the message the user sees.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
  // The file the stream was on, when known; the message itself may not name it,
  // so a caller listing many files can.
  std::string FileName;
};
class EReadError : public EStreamError {
public:
  EReadError();
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  EWriteError();
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  static EFOpenError ForFile(const std::string& fileName);
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  static EFCreateError ForFile(const std::string& fileName);
  using EStreamError::EStreamError;
};

class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
class EInvalidOperation : public Exception {
  using Exception::Exception;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class EOutOfMemory : public Exception {
  using Exception::Exception;
};

// A text-file operation that failed, with the run-time library's error code.
class EInOutError : public Exception {
public:
  explicit EInOutError(int code);
  EInOutError(int code, const std::string& fileName);
  int ErrorCode;
  // The file the operation was on, when known; the message itself does not name
  // it, so a caller listing many files can.
  std::string FileName;
  static std::string MessageFor(int code);
};

// Message texts used by more than one module.
namespace msg {
inline constexpr const char* ReadError = "Erreur de lecture du flux";
inline constexpr const char* WriteError = "Erreur d'écriture dans le flux";
inline constexpr const char* FOpenError = "Impossible d'ouvrir le fichier %s";
inline constexpr const char* FCreateError = "Impossible de créer le fichier %s";
inline constexpr const char* UnknownExtension = "Extension de fichier graphique inconnue (.%s)";
inline constexpr const char* InvalidBitmap = "Image bitmap incorrecte";
inline constexpr const char* InvalidIcon = "Image icône incorrecte";
inline constexpr const char* InvalidMetafile = "MetaFichier incorrect";
inline constexpr const char* ScanLineIndex = "Indice ligne hors limites";
inline constexpr const char* NoBitmapCanvas = "Ne peut modifier une image que si elle contient un bitmap";
inline constexpr const char* JPEGError = "Erreur JPEG #%d";
inline constexpr const char* ImageTooLarge = "Image trop grande (%d x %d)";
inline constexpr const char* NotAnInteger = "'%s' n'est pas une valeur entière correcte";
}  // namespace msg

// Replaces the first %s or %d of a message pattern.
std::string FormatMessage(const char* pattern, const std::string& value);
std::string FormatMessage(const char* pattern, long long value);
std::string FormatMessage(const char* pattern, long long a, long long b);

// The top-level handler's rule: a "." is added when the last character sorts after ".".
std::string MessageForDisplay(const std::string& message);
