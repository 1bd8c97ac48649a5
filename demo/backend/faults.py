"""Misbehaviour switches for tests: which path answers badly, how, and how many more times."""

import threading

# Each kind with the parameters it takes and their defaults.
KINDS = {
    "delay": {"seconds": 5.0},            # wait, then answer normally
    "status": {"status": 500},            # answer with an HTTP error status
    "notfound": {},                       # 404: the address is "down"
    "close": {},                          # close the connection without an answer
    "reset": {},                          # abort the connection (TCP reset) without an answer
    "nonjson": {},                        # 200 with a body that is not JSON
    "stall": {"seconds": 30.0, "after": 0.5},  # send part of the body, then hang
    "oversized": {"bytes": 32 * 1024 * 1024},  # the document padded with blanks to this size
    "ignore_ranges": {},                  # answer ranged requests with 200 and the whole body
    "short": {},                          # declare the whole length, send half, close
    "lie_length": {"length": None},       # declare this length (default half), send all, close
    "redirect_loop": {},                  # 302 back to the same path, forever
    "huge_headers": {"bytes": 1024 * 1024},  # this many bytes of extra header lines
    "damaged": {},                        # the right length, one byte in the middle changed
    "throttle": {"rate": 256 * 1024},     # the whole body, at most this many bytes a second
}


class FaultError(ValueError):
    pass


def make_fault(spec):
    """Validates a fault description {"path", "fault", params..., "times"}; returns it complete."""
    if not isinstance(spec, dict):
        raise FaultError("a fault is a JSON object")
    path = spec.get("path")
    kind = spec.get("fault")
    if not isinstance(path, str) or not (path == "*" or path.startswith("/")):
        raise FaultError('"path" must be "*" or start with "/"')
    if path.startswith("/_test/"):
        raise FaultError("the control endpoints cannot be made to fail")
    if kind not in KINDS:
        raise FaultError('"fault" must be one of ' + ", ".join(sorted(KINDS)))
    fault = {"path": path, "fault": kind}
    for name, default in KINDS[kind].items():
        value = spec.get(name, default)
        if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
            raise FaultError(f'"{name}" must be a number')
        fault[name] = value
    times = spec.get("times")
    if times is not None and (isinstance(times, bool) or not isinstance(times, int) or times < 1):
        raise FaultError('"times" must be a positive integer')
    fault["times"] = times
    unknown = set(spec) - set(fault)
    if unknown:
        raise FaultError("unknown members: " + ", ".join(sorted(unknown)))
    return fault


def parse_flag(text):
    """Command-line form PATH=KIND[,name=value...], e.g. /modlist.json=status,status=503."""
    path, _, rest = text.partition("=")
    kind, *params = rest.split(",")
    spec = {"path": path, "fault": kind}
    for p in params:
        name, _, value = p.partition("=")
        spec[name] = float(value) if "." in value else int(value)
    return make_fault(spec)


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._by_path = {}
        # Set on reset and at shutdown so that stalled answers end at once.
        self.release = threading.Event()

    def set(self, fault):
        with self._lock:
            self._by_path[fault["path"]] = dict(fault)
            self.release.clear()

    def clear(self):
        with self._lock:
            self._by_path.clear()
        self.release.set()

    def take(self, path):
        """The fault that applies to one request for `path`, counting it against "times"."""
        with self._lock:
            fault = self._by_path.get(path) or self._by_path.get("*")
            if fault is None:
                return None
            if fault["times"] is not None:
                fault["times"] -= 1
                if fault["times"] == 0:
                    del self._by_path[fault["path"]]
            return dict(fault)

    def list(self):
        with self._lock:
            return [dict(f) for f in self._by_path.values()]
