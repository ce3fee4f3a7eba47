#!/usr/bin/env bash
# Prints every XPS document of a folder through `brindle print` and compares
# each page with a reference the way the fidelity test does: the page is
# cropped to the fitted area, both are box-reduced by 4 and compared by PSNR
# over RGB. The reference is REFERENCES/NAME_N.png when there is one (already
# reduced; REFERENCES defaults to FOLDER/reference), else MuPDF's `mutool draw -w 1200 -h 1800` render of
# the page. Pages print on a 4 x 6 in, 300 dpi test printer that offers no
# other medium, so every page is fitted into 1200 x 1800 pixels.
#
#   scripts/fidelity.sh FOLDER [OUTPUT]
#
# OUTPUT (default build/fidelity-manual) receives, per page, NAME_N.png:
# Brindle's page, the reference and their difference side by side.
# Needs mupdf-tools and imagemagick (/usr/bin/convert, /usr/bin/compare).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?usage: scripts/fidelity.sh FOLDER [OUTPUT]}
output=${2:-$root/build/fidelity-manual}
brindle=${BRINDLE:-$root/build/bin/brindle}
references=${REFERENCES:-$folder/reference}
convert=/usr/bin/convert
compare=/usr/bin/compare
for tool in "$brindle" "$convert" "$compare" "$(command -v mutool || true)"; do
    [[ -n $tool && -x $tool ]] || { echo "fidelity: missing tool ${tool:-mutool}" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$output" "$work/config/printers/Fidelity 4x6"
value='<psf:Value xsi:type="xsd:integer">'
cat > "$work/config/printers/Fidelity 4x6/capabilities.xml" <<CAPS
<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintCapabilities xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
    xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">
  <psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:NorthAmerica4x6">
    <psf:ScoredProperty name="psk:MediaSizeWidth">${value}101600</psf:Value></psf:ScoredProperty>
    <psf:ScoredProperty name="psk:MediaSizeHeight">${value}152400</psf:Value></psf:ScoredProperty>
  </psf:Option></psf:Feature>
  <psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Portrait"/></psf:Feature>
  <psf:Feature name="psk:PageResolution"><psf:Option>
    <psf:ScoredProperty name="psk:ResolutionX">${value}300</psf:Value></psf:ScoredProperty>
    <psf:ScoredProperty name="psk:ResolutionY">${value}300</psf:Value></psf:ScoredProperty>
  </psf:Option></psf:Feature>
  <psf:ParameterDef name="psk:JobCopiesAllDocuments">
    <psf:Property name="psf:DataType"><psf:Value xsi:type="xsd:QName">xsd:integer</psf:Value></psf:Property>
    <psf:Property name="psf:MinValue">${value}1</psf:Value></psf:Property>
    <psf:Property name="psf:MaxValue">${value}1</psf:Value></psf:Property>
    <psf:Property name="psf:DefaultValue">${value}1</psf:Value></psf:Property>
  </psf:ParameterDef>
</psf:PrintCapabilities>
CAPS
cp "$root/data/BuiltInPrinterTicket.xml" "$work/config/printers/Fidelity 4x6/ticket.xml"
export BRINDLE_CONFIG_DIR=$work/config

printf '%-24s %4s %9s  %s\n' document page psnr against
scores=()
shopt -s nullglob
for job in "$folder"/*.xps; do
    name=$(basename "$job" .xps)
    dir=$work/$name
    mkdir -p "$dir"
    if ! "$brindle" print "$job" -o "$dir/out" 2>"$dir/error" --printer "Fidelity 4x6" ||
        ! "$brindle" inspect "$dir/out" --extract "$dir" >/dev/null 2>>"$dir/error"; then
        printf '%-24s %4s %9s  %s\n' "$name" - - "not printed: $(tail -n 1 "$dir/error")"
        continue
    fi
    have_mupdf=0
    count=$(find "$dir" -maxdepth 1 -name 'page-*.jpg' | wc -l)
    for ((n = 1; n <= count; n++)); do
        page=$dir/page-$n.jpg
        reference=$references/${name}_$n.png
        source=reference
        if [[ ! -f $reference ]]; then
            if ((!have_mupdf)); then
                mutool draw -q -w 1200 -h 1800 -o "$dir/mupdf-%d.png" "$job" 2>/dev/null || true
                have_mupdf=1
            fi
            [[ -f $dir/mupdf-$n.png ]] || { printf '%-24s %4s %9s  %s\n' "$name" "$n" - "no MuPDF page"; continue; }
            # MuPDF's render is the fitted area at full size: reduce it the same way.
            size=$($convert "$dir/mupdf-$n.png" -format '%[fx:int(w/4)]x%[fx:int(h/4)]' info:)
            $convert "$dir/mupdf-$n.png" -background white -flatten -crop "$((${size%x*} * 4))x$((${size#*x} * 4))+0+0" \
                +repage -scale 25% -alpha off "$dir/reference-$n.png"
            reference=$dir/reference-$n.png
            source=mutool
        fi
        w=$($convert "$reference" -format %w info:)
        h=$($convert "$reference" -format %h info:)
        $convert "$page" -crop "$((w * 4))x$((h * 4))+0+0" +repage -scale 25% -alpha off "$dir/reduced-$n.png"
        psnr=$($compare -metric PSNR "$dir/reduced-$n.png" "$reference" "$dir/diff-$n.png" 2>&1 >/dev/null || true)
        $convert "$dir/reduced-$n.png" "$reference" \
            \( "$dir/reduced-$n.png" "$reference" -compose difference -composite -evaluate multiply 8 -negate \) \
            +append "$output/${name}_$n.png"
        printf '%-24s %4s %9s  %s\n' "$name" "$n" "$psnr" "$source"
        [[ $psnr == inf ]] && psnr=99
        scores+=("$psnr")
    done
done
if ((${#scores[@]})); then
    median=$(printf '%s\n' "${scores[@]}" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}')
    echo "median over ${#scores[@]} pages: $median dB; side-by-side images in $output"
fi
