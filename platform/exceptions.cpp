/*
 * Builds the message texts the exceptions carry, from fixed sentences, error codes or patterns
 * whose placeholders are filled in. Each text is finished before the exception exists, because
 * std::runtime_error takes it at construction.
 */
#include "platform/exceptions.h"

#include <cstdio>

EReadError::EReadError() : EStreamError(msg::ReadError) {}
EWriteError::EWriteError() : EStreamError(msg::WriteError) {}

EFOpenError EFOpenError::ForFile(const std::string& fileName) {
  return EFOpenError(FormatMessage(msg::FOpenError, fileName));
}
EFCreateError EFCreateError::ForFile(const std::string& fileName) {
  // The message constructor leaves FileName empty, so it is set on a named object before the
  // return.
  EFCreateError e(FormatMessage(msg::FCreateError, fileName));
  e.FileName = fileName;
  return e;
}

// Static, so the constructors can call it while initialising their base. A code outside the table
// keeps its number: 7 gives "Erreur E/S 7".
std::string EInOutError::MessageFor(int code) {
  switch (code) {
    case 2: return "Fichier introuvable";
    case 3: return "Nom de fichier incorrect";
    case 4: return "Trop de fichiers ouverts";
    case 5: return "Accès au fichier refusé";
    case 100: return "Lecture au-delà de la fin de fichier";
    case 101: return "Disque plein";
    case 106: return "Saisie numérique incorrecte";
    default: return FormatMessage("Erreur E/S %d", code);
  }
}

EInOutError::EInOutError(int code) : Exception(MessageFor(code)), ErrorCode(code) {}
EInOutError::EInOutError(int code, const std::string& fileName)
    : Exception(MessageFor(code)), ErrorCode(code), FileName(fileName) {}

static std::string ReplaceFirst(const char* pattern, const char* token, const std::string& value) {
  std::string s(pattern);
  auto pos = s.find(token);
  // Both tokens, %s and %d, are two characters long. A pattern without the token comes back
  // unchanged.
  if (pos != std::string::npos) s.replace(pos, 2, value);
  return s;
}

std::string FormatMessage(const char* pattern, const std::string& value) { return ReplaceFirst(pattern, "%s", value); }

std::string FormatMessage(const char* pattern, long long value) {
  return ReplaceFirst(pattern, "%d", std::to_string(value));
}

std::string FormatMessage(const char* pattern, long long a, long long b) {
  std::string first = ReplaceFirst(pattern, "%d", std::to_string(a));
  // The first %d is already gone, so this pass finds the second: "%d x %d" with 640 and 480
  // becomes "640 x %d", then "640 x 480".
  return ReplaceFirst(first.c_str(), "%d", std::to_string(b));
}

std::string MessageForDisplay(const std::string& message) {
  // Without the cast, UTF-8 bytes above 127 would compare as negative where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
