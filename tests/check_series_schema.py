#!/usr/bin/env python3
"""Judges the shipped series files and the test corpus by the series schema (JSON Schema
draft-07, python3-jsonschema): every shipped file must be valid, and every corpus file must get
the verdict its row in cases.json records. The loader's own verdicts on the same table are
checked by tst_series; rules between parameters (unique codes, known references) are the
loader's alone, and their rows say the schema lets them through."""
import json
import pathlib
import sys

import jsonschema

source = pathlib.Path(sys.argv[1])
schema = json.loads((source / "series" / "drive-series.schema.json").read_text(encoding="utf-8"))
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
failed = False


def errors_of(path):
    try:
        document = json.loads(path.read_text(encoding="utf-8"))
    except json.JSONDecodeError as e:
        return [f"not JSON: {e}"]
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(document)]


for path in sorted((source / "series").glob("*.json")):
    if path.name.endswith(".schema.json"):
        continue
    errors = errors_of(path)
    print(f"{path.name}: {'valid' if not errors else 'INVALID'}")
    for e in errors[:20]:
        print(f"  {e}")
    failed |= bool(errors)

corpus = source / "tests" / "data" / "series"
for case in json.loads((corpus / "cases.json").read_text(encoding="utf-8")):
    valid = not errors_of(corpus / case["file"])
    verdict = "valid" if valid else "invalid"
    expected = "valid" if case["schema_valid"] else "invalid"
    print(f"{case['file']}: {verdict}" + ("" if valid == case["schema_valid"] else f" (expected {expected})"))
    failed |= valid != case["schema_valid"]

sys.exit(1 if failed else 0)
