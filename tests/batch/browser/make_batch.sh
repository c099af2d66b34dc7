#!/usr/bin/env bash
# A batch of six generated volumes in two conditions, one animal each, through plan, run,
# gather and report: the fixture of the batch report's browser test.
# usage: make_batch.sh FOLDER MAKE_EXAMPLE GLIALINK_BATCH
set -euo pipefail
folder="$1" make_example="$2" batch="$3"
rm -rf "$folder"
mkdir -p "$folder/stacks"
cd "$folder"
for seed in 1 2 3 4 5 6; do
  "$make_example" --size 16x700x720 --cells 3 --seed "$seed" \
    --volume "stacks/v$seed.tif" --params template.txt > /dev/null
done
printf 'voxel_size = [1.0, 0.25, 0.25]\n' >> template.txt
printf 'volume,condition,animal\nv1,control,m1\nv2,control,m2\nv3,control,m3\nv4,knock-down,m4\nv5,knock-down,m5\nv6,knock-down,m6\n' > samples.csv
"$batch" plan --template template.txt --out batch stacks/*.tif
"$batch" run batch -j 3 > /dev/null
"$batch" gather batch --samples samples.csv
"$batch" report batch --samples samples.csv --by condition --unit animal
