#!/usr/bin/env bash
# Writes small seed pictures into DIR: ImageMagick's writers where it is installed
# (an independent encoder gives the fuzzer valid files to start from), and a few
# hand-made decoder inputs (a parameter byte, a 3-byte unpacked size, then data).
set -euo pipefail
dir=${1:?usage: make-seed-files.sh DIR}
mkdir -p "$dir"
if command -v convert >/dev/null 2>&1; then
  src="$dir/src.ppm"
  convert -size 23x17 gradient:red-blue -swirl 60 "$src"
  gen() { convert "$src" "$@" 2>/dev/null || true; }
  gen "$dir/a.bmp"; gen -type palette "$dir/p8.bmp"; gen -monochrome "$dir/m1.bmp"
  gen -colors 12 -compress RLE "BMP3:$dir/rle8.bmp"; gen "BMP2:$dir/os2.bmp"
  gen -define bmp:subtype=RGB565 "$dir/565.bmp"; gen -alpha set "BMP:$dir/a32.bmp"
  gen "$dir/a.tga"; gen -compress RLE "$dir/rle.tga"; gen -type palette "$dir/p.tga"; gen -colorspace gray "$dir/g.tga"
  gen "$dir/a.pcx"; gen -type palette "$dir/p.pcx"; gen -monochrome "$dir/m.pcx"
  gen -compress none "$dir/n.tif"; gen -compress lzw "$dir/l.tif"; gen -compress lzw -define tiff:predictor=2 "$dir/lp.tif"
  gen -compress packbits "$dir/pb.tif"; gen -type palette "$dir/p.tif"; gen -colorspace gray "$dir/g.tif"
  gen -colorspace cmyk "$dir/c.tif"; gen -endian MSB "$dir/be.tif"; gen -alpha set "$dir/a.tif"; gen -monochrome "$dir/m.tif"
  gen "$dir/a.gif"; gen -interlace GIF "$dir/i.gif"
  gen "$dir/a.psd"; gen -type palette "$dir/p.psd"; gen -colorspace gray "$dir/g.psd"; gen -compress none "$dir/n.psd"
  gen "$dir/a.sgi"; gen -compress RLE "$dir/r.sgi"; gen -colorspace gray "$dir/g.sgi"
  gen -compress none "$dir/plain.ppm"; gen -colorspace gray -compress none "$dir/plain.pgm"
  gen -monochrome -compress none "$dir/plain.pbm"; gen "$dir/raw.ppm"; gen -colorspace gray "$dir/raw.pgm"
  gen -monochrome "$dir/raw.pbm"; gen -depth 16 "$dir/d16.ppm"
  gen -quality 80 "$dir/a.jpg"; gen -colorspace gray "$dir/g.jpg"; gen -colorspace cmyk "$dir/c.jpg"
  gen -interlace JPEG "$dir/prog.jpg"; gen -resize 16x16! "$dir/a.ico"
  # The newer formats: ImageMagick's PNG writer, the webp and OpenJPEG tools.
  gen "$dir/a.png"; gen -interlace PNG "$dir/i.png"; gen -type palette "$dir/p.png"; gen -colorspace gray "$dir/g.png"
  gen -depth 16 "$dir/d16.png"; gen -alpha set "$dir/a32.png"; gen -monochrome "$dir/m.png"
  gen -colors 4 -interlace PNG "PNG8:$dir/p2i.png"
  if command -v cwebp >/dev/null 2>&1; then
    cwebp -quiet -q 70 "$src" -o "$dir/a.webp" || true
    cwebp -quiet -lossless "$src" -o "$dir/l.webp" || true
    gen -alpha set "$dir/a.pam" && cwebp -quiet -q 50 "$dir/a.pam" -o "$dir/alpha.webp" || true
    command -v img2webp >/dev/null 2>&1 && img2webp -loop 0 "$src" "$dir/a.pam" -o "$dir/anim.webp" >/dev/null 2>&1 || true
    rm -f "$dir/a.pam"
  fi
  if command -v opj_compress >/dev/null 2>&1; then
    opj_compress -i "$src" -o "$dir/a.jp2" -n 3 -t 16,16 >/dev/null 2>&1 || true
    opj_compress -i "$src" -o "$dir/a.j2k" -n 3 -I -r 10 >/dev/null 2>&1 || true
    gen -colorspace gray -depth 16 "$dir/g16.pgm" && opj_compress -i "$dir/g16.pgm" -o "$dir/g16.j2c" -n 2 -t 8,8 >/dev/null 2>&1 || true
    rm -f "$dir/g16.pgm"
  fi
  rm -f "$src"
fi
# The TIFF layouts ImageMagick does not write by default, through libtiff's tiffcp.
if command -v tiffcp >/dev/null 2>&1 && [ -f "$dir/n.tif" ]; then
  tcp() { tiffcp "$@" 2>/dev/null || true; }
  tcp -c zip:2 -t -w 16 -l 16 "$dir/n.tif" "$dir/zip-tiles.tif"; tcp -c zstd -r 4 "$dir/n.tif" "$dir/zstd.tif"
  tcp -c jpeg -r 8 "$dir/n.tif" "$dir/jpeg.tif"; tcp -8 -B -c lzw:2 "$dir/n.tif" "$dir/bigtiff.tif"
  tcp -p separate -c zip -t -w 16 -l 16 "$dir/n.tif" "$dir/planar-tiles.tif"; tcp -f lsb2msb -c packbits "$dir/n.tif" "$dir/fill2.tif"
  [ -f "$dir/g.tif" ] && tcp -c jpeg -t -w 16 -l 16 "$dir/g.tif" "$dir/jpeg-grey-tiles.tif"
fi
dec() { mkdir -p "$dir/$1"; printf "$3" > "$dir/$1/$2"; }
dec lzw_tiff a '\x00\x40\x00\x00\x80\x00\x40\x20\x10\x08\x04\x02\x01\x00\x80\x80'
dec lzw_gif a '\x08\x40\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09'
dec lzw_gif b '\x02\x20\x00\x00\x8c\x2d\x99\x87\x2a\x1c\xdc\x33\xa0\x02\x75\xec\x95\xfa\xa8\xde\x60\x8c\x04\x91\x4c\x01'
dec packbits a '\x00\x40\x00\x00\x02abc\xfdz\x00q\x80\x81x'
dec rle_pcx a '\x00\x40\x00\x00\xc5\x11\x22\xc1\xc0\x33\xff\x44'
dec rle_sgi a '\x00\x40\x00\x00\x85\x01\x02\x03\x04\x05\x05\x09\x00'
dec rle_sgi b '\x01\x40\x00\x00\x00\x83\x00\x01\x00\x02\x00\x03\x00\x05\x00\x09\x00\x00'
dec rle_cut a '\x00\x40\x00\x00\x05\x83\x01\x02\x03\x84\x07\x00\x03\x01\x02\x03\x00'
dec rle_rla a '\x00\x40\x00\x00\x03\x11\xfd\x01\x02\x03\x7f\x44'
dec rle_targa a '\x02\x40\x00\x00\x82\x01\x02\x03\x01\x04\x05\x06\x07\x08\x09'
dec predictor a '\x01\x01\x02\x03\x01\x01\x01\x02\x02\x02'
