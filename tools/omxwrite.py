"""Writes 2-D images as an omx file that vexa_curves and vexa_aff read: one
block of header keys and data per image, and optionally a variance block.

    import omxwrite
    omxwrite.write("run.omx", frame, {"PSize_1": 172e-6, "PSize_2": 172e-6,
                                      "Center_1": 512.5, "Center_2": 700.0,
                                      "SampleDistance": 1.5, "WaveLength": 1e-10})

An image is a list of rows (each a list of numbers), written as DataType
FloatValue unless another data type is asked for, or anything with `shape`
and `tobytes`, such as a numpy array, written with its own bytes: its data
type and byte order come from its `dtype` (or are given). Row 0 of the array
is the first row of the file (Dim_2 = rows, Dim_1 = columns, the column index
varying fastest). Python 3 standard library only: read the detector's own
format with the reader of your choice and write the arrays with this module.
"""
import math
import os
import struct
import sys

BOUNDARY = 512

# DataType names, the struct code of their values and the numpy kind and
# size (dtype.str without its byte-order character) that holds them.
DATA_TYPES = {
    "UnsignedByte": ("B", "u1"), "SignedByte": ("b", "i1"),
    "UnsignedShort": ("H", "u2"), "SignedShort": ("h", "i2"),
    "UnsignedInteger": ("I", "u4"), "SignedInteger": ("i", "i4"),
    "Unsigned64": ("Q", "u8"), "Signed64": ("q", "i8"),
    "FloatValue": ("f", "f4"), "DoubleValue": ("d", "f8"),
}
BYTE_ORDERS = {"LowByteFirst": "<", "HighByteFirst": ">"}

# Keys this module writes itself from the array.
OWN_KEYS = ("OMX_DataBlockID", "OMX_BinarySize", "Dim_1", "Dim_2", "ByteOrder", "DataType")
MAX_KEY = 64
MAX_VALUE = 1000
# Characters the header text gives a meaning (start and end marker,
# separator, terminator, continuation, escape).
KEY_FORBIDDEN = set("{}=;~\\\"")
VALUE_ESCAPES = {";": "\\:", "\\": "\\\\", "{": "\\(", "}": "\\)"}


class OmxWriteError(ValueError):
    """An image, a key or a file name this module refuses (nothing is written)."""


def _padded(data, fill=b" "):
    return data + fill * (-len(data) % BOUNDARY)


def _value_text(key, value):
    if isinstance(value, bool):
        raise OmxWriteError("key %s: a truth value is not a header value" % key)
    if isinstance(value, int):
        text = str(value)
    elif isinstance(value, float):
        if not math.isfinite(value):
            raise OmxWriteError("key %s: %r is not a finite number" % (key, value))
        text = repr(value)
    elif isinstance(value, str):
        text = value
    else:
        raise OmxWriteError("key %s: the value must be a str, int or float, not %s"
                            % (key, type(value).__name__))
    if len(text) > MAX_VALUE:
        raise OmxWriteError("key %s: the value is longer than %d characters" % (key, MAX_VALUE))
    if any(c in "\r\n" or ord(c) > 255 or (ord(c) < 32 and c != "\t") for c in text):
        raise OmxWriteError("key %s: the value holds a line end, a control character "
                            "or a character beyond Latin-1" % key)
    text = "".join(VALUE_ESCAPES.get(c, c) for c in text)
    # Outer blanks and quotes, and the empty value, are kept by quoting.
    if not text or text[0] in ' \t"' or text[-1] in ' \t"':
        text = '"%s"' % text
    return text


def _key_pairs(keys):
    pairs = list(keys.items()) if hasattr(keys, "items") else list(keys)
    out, seen = [], set()
    for pair in pairs:
        if not isinstance(pair, tuple) or len(pair) != 2:
            raise OmxWriteError("header keys are a dict or (key, value) pairs, not %r" % (pair,))
        key, value = pair
        if not isinstance(key, str) or not key or len(key) > MAX_KEY:
            raise OmxWriteError("header key %r: a key is a text of 1 to %d characters"
                                % (key, MAX_KEY))
        if (any(ord(c) <= 32 or ord(c) > 126 or c in KEY_FORBIDDEN for c in key)
                or key[0] == "#"):
            raise OmxWriteError("header key %r: keys are printable ASCII without blanks, "
                                "'#' first or any of { } = ; ~ \\ \"" % key)
        if key in OWN_KEYS:
            raise OmxWriteError("header key %s is written from the array" % key)
        if key.lower() in seen:
            raise OmxWriteError("header key %s is given twice" % key)
        seen.add(key.lower())
        out.append((key, _value_text(key, value)))
    return out


def _check_dims(rows, cols):
    if rows < 1 or cols < 1:
        raise OmxWriteError("an image needs at least 1 row and 1 column, not %d x %d"
                            % (rows, cols))


def _array_bytes(data, data_type, byte_order):
    """The image's dimensions, DataType, ByteOrder and bytes."""
    if hasattr(data, "shape") and hasattr(data, "tobytes"):
        shape = tuple(data.shape)
        if len(shape) != 2:
            raise OmxWriteError("an image is a 2-D array, not one of shape %r" % (shape,))
        rows, cols = (int(n) for n in shape)
        _check_dims(rows, cols)
        dtype = getattr(getattr(data, "dtype", None), "str", None)
        if dtype is not None:
            order, kind = dtype[:1], dtype[1:]
            if order in "=|":
                order = "<" if sys.byteorder == "little" else ">"
            found = [name for name, (_, k) in DATA_TYPES.items() if k == kind]
            if not found or order not in "<>":
                raise OmxWriteError("array type %s is not one of the data types: %s"
                                    % (dtype, ", ".join(DATA_TYPES)))
            own_type = found[0]
            own_order = "LowByteFirst" if order == "<" else "HighByteFirst"
            for asked, own, what in ((data_type, own_type, "data type"),
                                     (byte_order, own_order, "byte order")):
                if asked is not None and asked != own:
                    raise OmxWriteError("the array's %s is %s, not %s: convert the array "
                                        "(numpy: astype)" % (what, own, asked))
            data_type, byte_order = own_type, own_order
        elif data_type is None or byte_order is None:
            raise OmxWriteError("an array without dtype needs data_type and byte_order")
        _check_type(data_type, byte_order)
        raw = data.tobytes()
        size = struct.calcsize(DATA_TYPES[data_type][0])
        if len(raw) != rows * cols * size:
            raise OmxWriteError("the array's %d bytes are not %d x %d values of %d bytes"
                                % (len(raw), rows, cols, size))
        return cols, rows, data_type, byte_order, raw
    if not isinstance(data, (list, tuple)):
        raise OmxWriteError("an image is a list of rows or an array with shape and tobytes, "
                            "not %s" % type(data).__name__)
    data_type = "FloatValue" if data_type is None else data_type
    byte_order = "LowByteFirst" if byte_order is None else byte_order
    _check_type(data_type, byte_order)
    rows = len(data)
    cols = len(data[0]) if rows and isinstance(data[0], (list, tuple)) else 0
    _check_dims(rows, cols)
    values = []
    for number, row in enumerate(data):
        if not isinstance(row, (list, tuple)) or len(row) != cols:
            raise OmxWriteError("row %d is not a list of %d numbers like row 0" % (number, cols))
        values.extend(row)
    code = DATA_TYPES[data_type][0]
    for v in values:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise OmxWriteError("the value %r is not a number" % (v,))
        if code not in "fd" and not isinstance(v, int):
            raise OmxWriteError("the value %r is not a whole number for %s" % (v, data_type))
    try:
        raw = struct.pack("%s%d%s" % (BYTE_ORDERS[byte_order], len(values), code), *values)
    except (struct.error, OverflowError) as e:
        raise OmxWriteError("a value does not fit into %s: %s" % (data_type, e)) from None
    return cols, rows, data_type, byte_order, raw


def _check_type(data_type, byte_order):
    if data_type not in DATA_TYPES:
        raise OmxWriteError("data type %r is not one of: %s" % (data_type, ", ".join(DATA_TYPES)))
    if byte_order not in BYTE_ORDERS:
        raise OmxWriteError("byte order %r is not one of: %s"
                            % (byte_order, ", ".join(BYTE_ORDERS)))


def _block(block_id, array, keys):
    dim_1, dim_2, data_type, byte_order, raw = array
    pairs = [("OMX_DataBlockID", block_id), ("OMX_BinarySize", str(len(_padded(raw)))),
             ("Dim_1", str(dim_1)), ("Dim_2", str(dim_2)), ("ByteOrder", byte_order),
             ("DataType", data_type)] + _key_pairs(keys)
    body = b"{\r\n" + b"".join(("%s = %s ;\r\n" % kv).encode("latin-1") for kv in pairs)
    end = b"\r\n}\n"
    length = len(body) + len(end)
    length += -length % BOUNDARY
    return body + b" " * (length - len(body) - len(end)) + end + _padded(raw)


def block(block_id, data, keys=(), data_type=None, byte_order=None):
    """One block as bytes: the header ("{", "key = value ;" lines with CR LF,
    blanks, "}" at the end of a multiple of 512 bytes) and its array padded
    to 512 bytes. block_id is "<n>.Image.Psd" for the data of image n and
    "<n>.Image.Error" for its variance."""
    return _block(block_id, _array_bytes(data, data_type, byte_order), keys)


def image(number, data, keys=(), variance=None, variance_keys=(("Dummy", "-1"),),
          data_type=None, byte_order=None):
    """The blocks of image `number` (1, 2, ...) as bytes: its data with the
    header keys, then, when given, its variance of the same dimensions (a
    negative variance marks a pixel without one, hence its Dummy -1): an
    array with its own data type, a list of rows as FloatValue in the data's
    byte order."""
    if isinstance(number, bool) or not isinstance(number, int) or number < 1:
        raise OmxWriteError("image number %r: images are numbered from 1" % (number,))
    array = _array_bytes(data, data_type, byte_order)
    out = _block("%d.Image.Psd" % number, array, keys)
    if variance is not None:
        if hasattr(variance, "tobytes"):
            var = _array_bytes(variance, None, None)
        else:
            var = _array_bytes(variance, "FloatValue", array[3])
        if var[:2] != array[:2]:
            raise OmxWriteError("image %d: the variance is %d x %d, the data %d x %d"
                                % (number, var[1], var[0], array[1], array[0]))
        out += _block("%d.Image.Error" % number, var, variance_keys)
    return out


def _check_name(path):
    name = os.path.basename(os.fspath(path))
    ext = name.rsplit(".", 1)[1] if "." in name else ""
    if ext.lower().startswith("gz") or ext.startswith(("z", "Z")):
        raise OmxWriteError("%s: the programs read a name ending in .gz or .z as a compressed "
                            "file: write it uncompressed and compress it with gzip" % name)


def write_images(path, images):
    """Writes the images, each a dict with "data" and optionally "keys",
    "variance", "data_type", "byte_order", numbered 1, 2, ... into the file
    `path` (a new file, or one written over). The whole file is made before
    the name is touched: a refused image leaves an earlier file as it was."""
    _check_name(path)
    out = bytearray()
    for number, img in enumerate(images, 1):
        if not isinstance(img, dict) or "data" not in img:
            raise OmxWriteError("image %d: an image is a dict with \"data\"" % number)
        unknown = set(img) - {"data", "keys", "variance", "data_type", "byte_order"}
        if unknown:
            raise OmxWriteError("image %d: unknown entries %s" % (number, sorted(unknown)))
        out += image(number, img["data"], img.get("keys", ()), img.get("variance"),
                     data_type=img.get("data_type"), byte_order=img.get("byte_order"))
    if not out:
        raise OmxWriteError("no image to write")
    tmp = "%s.part%d" % (os.fspath(path), os.getpid())
    try:
        with open(tmp, "wb") as f:
            f.write(out)
        os.replace(tmp, path)
    except BaseException as e:
        if os.path.exists(tmp):
            os.remove(tmp)
        if isinstance(e, OSError):
            raise OSError(e.errno, e.strerror, os.fspath(path)) from None
        raise


def write(path, data, keys=(), variance=None, data_type=None, byte_order=None):
    """Writes one image (its data, header keys and optional variance) as the
    file `path`; see write_images."""
    write_images(path, [{"data": data, "keys": keys, "variance": variance,
                         "data_type": data_type, "byte_order": byte_order}])
