"""Every case of the real-program tests, by name, in the order they are listed."""

import cases_startup  # noqa: F401  isort: skip
import cases_records  # noqa: F401  isort: skip
import cases_find  # noqa: F401  isort: skip
import cases_about  # noqa: F401  isort: skip
import cases_a11y  # noqa: F401  isort: skip
import cases_dpi  # noqa: F401  isort: skip
import cases_install  # noqa: F401  isort: skip
import cases_front  # noqa: F401  isort: skip
import cases_keys  # noqa: F401  isort: skip
from steps import CASES  # noqa: F401
