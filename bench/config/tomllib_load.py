"""Times Python's tomllib reading a configuration text.

Usage: tomllib_load.py CONFIG.toml
Prints "tomllib <processor microseconds per load, best of 7 repeats> <top-level keys>".
"""
import sys
import time
import timeit
import tomllib


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    # Processor time, as on our side: the machine is shared.
    timer = timeit.Timer(lambda: tomllib.loads(text), timer=time.process_time)
    number, _ = timer.autorange()
    number = max(number, 20)
    runs = timer.repeat(repeat=7, number=number)
    print(f"tomllib {min(runs) / number * 1e6:.3f} {len(tomllib.loads(text))}")


if __name__ == "__main__":
    main()
