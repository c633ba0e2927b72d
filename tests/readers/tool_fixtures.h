#pragma once
// Pictures written at test time by independent tools (Pillow, netpbm, ImageMagick,
// the webp and OpenJPEG tools, GDAL), and what independent decoders make of them,
// read back from Netpbm files. A case whose tool is missing is skipped.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool_fixtures {

// Runs a shell command, its output thrown away; true when it exits with 0.
inline bool RunTool(const std::string& Command) {
  return std::system(("(" + Command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A program on PATH; "python" stands for the system Python with Pillow.
inline bool Have(const std::string& Tool) {
  if (Tool == "python") return RunTool("/usr/bin/python3 -c 'import PIL'");
  return RunTool("command -v " + Tool);
}

// The command with every {key} replaced by its value.
inline std::string Expand(std::string Command, const std::vector<std::pair<std::string, std::string>>& Values) {
  for (const auto& [key, value] : Values) {
    const std::string token = "{" + key + "}";
    for (size_t at = Command.find(token); at != std::string::npos; at = Command.find(token, at + value.size()))
      Command.replace(at, token.size(), value);
  }
  return Command;
}

// A Netpbm picture: samples interleaved, row by row.
struct TPnm {
  int Width = 0, Height = 0, Channels = 0;
  uint32_t MaxValue = 0;
  std::vector<uint32_t> Samples;
  uint32_t At(int X, int Y, int C) const { return Samples[(size_t(Y) * Width + X) * Channels + C]; }
};

// P4, P5, P6 and P7 (PAM) files of one or two bytes per sample; an empty picture when
// the file is not one of them.
inline TPnm ReadPnm(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < d.size()) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
      else if (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n') ++pos;
      else break;
    }
  };
  auto word = [&] {
    skipSpace();
    std::string w;
    while (pos < d.size() && !std::isspace(d[pos])) w += char(d[pos++]);
    return w;
  };
  TPnm p;
  const std::string magic = word();
  const bool bits = magic == "P4";
  if (bits) {
    p.Channels = 1;
    p.Width = std::atoi(word().c_str());
    p.Height = std::atoi(word().c_str());
    p.MaxValue = 1;
  } else if (magic == "P5" || magic == "P6") {
    p.Channels = magic == "P5" ? 1 : 3;
    p.Width = std::atoi(word().c_str());
    p.Height = std::atoi(word().c_str());
    p.MaxValue = uint32_t(std::atoi(word().c_str()));
  } else if (magic == "P7") {
    for (std::string key = word(); !key.empty() && key != "ENDHDR"; key = word()) {
      if (key == "WIDTH") p.Width = std::atoi(word().c_str());
      else if (key == "HEIGHT") p.Height = std::atoi(word().c_str());
      else if (key == "DEPTH") p.Channels = std::atoi(word().c_str());
      else if (key == "MAXVAL") p.MaxValue = uint32_t(std::atoi(word().c_str()));
      else if (key == "TUPLTYPE") word();
    }
  } else {
    return {};
  }
  ++pos;  // the one whitespace byte before the samples
  const size_t count = size_t(p.Width) * p.Height * p.Channels;
  if (bits) {
    // Rows of whole bytes, 1 for black.
    const size_t rowBytes = (size_t(p.Width) + 7) / 8;
    if (pos > d.size() || d.size() - pos < rowBytes * p.Height) return {};
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        p.Samples.push_back(((d[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
    return p;
  }
  const size_t bytes = p.MaxValue > 255 ? 2 : 1;
  if (p.MaxValue == 0 || pos > d.size() || (d.size() - pos) / bytes < count) return {};
  p.Samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    p.Samples[i] = bytes == 2 ? uint32_t(d[pos + 2 * i] << 8 | d[pos + 2 * i + 1]) : d[pos + i];
  return p;
}

// P5 or P6; P7 (PAM) for grey or RGB with alpha.
inline void WritePnm(const std::string& Path, const TPnm& P) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (P.Channels == 2 || P.Channels == 4)
    out << "P7\nWIDTH " << P.Width << "\nHEIGHT " << P.Height << "\nDEPTH " << P.Channels << "\nMAXVAL " << P.MaxValue
        << "\nTUPLTYPE " << (P.Channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
  else out << (P.Channels == 1 ? "P5" : "P6") << "\n" << P.Width << " " << P.Height << "\n" << P.MaxValue << "\n";
  for (uint32_t v : P.Samples) {
    if (P.MaxValue > 255) out.put(char(v >> 8));
    out.put(char(v));
  }
}

// The 8-bit value shown for a sample of the given maximum: the high byte of 16-bit
// samples, v x 255 / max below 8 bits.
inline uint8_t Shown(uint32_t V, uint32_t MaxValue) {
  if (MaxValue == 255) return uint8_t(V);
  if (MaxValue > 255) {
    int bits = 0;
    while ((MaxValue >> bits) != 0) ++bits;
    return uint8_t(V >> (bits - 8));
  }
  return uint8_t(V * 255 / MaxValue);
}

// Red, green and blue shown for every pixel of a decoder's output: grey repeated,
// the first three channels otherwise.
inline std::vector<uint8_t> ShownRgb(const TPnm& P) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(P.Width) * P.Height * 3);
  for (int y = 0; y < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(Shown(P.At(x, y, P.Channels >= 3 ? c : 0), P.MaxValue));
  return rgb;
}

// A deterministic sample in 0..MaxValue with both smooth and noisy stretches.
inline uint32_t PatternSample(int X, int Y, int C, uint32_t MaxValue) {
  uint32_t n = uint32_t(X) * 2654435761u ^ uint32_t(Y + 7) * 40503u ^ uint32_t(C + 1) * 2246822519u;
  n ^= n >> 15;
  n *= 2246822519u;
  n ^= n >> 13;
  return n % (MaxValue + 1);
}

// A picture of the pattern; Colours > 0 limits it to that many distinct colours.
inline TPnm Pattern(int Width, int Height, int Channels, uint32_t MaxValue, int Colours = 0) {
  TPnm p{Width, Height, Channels, MaxValue, {}};
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint32_t k = Colours ? PatternSample(x, y, 0, uint32_t(Colours - 1)) : 0;
      for (int c = 0; c < Channels; ++c)
        p.Samples.push_back(Colours ? (k * (97 + 61 * c) + 40 * c + 13) % (MaxValue + 1)
                                    : PatternSample(x, y, c, MaxValue));
    }
  return p;
}

}  // namespace tool_fixtures
