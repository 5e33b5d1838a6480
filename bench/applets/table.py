# The twin of table.kvs: a table filled with a million entries and summed.
def main():
    t = {}
    for i in range(1, 1000001):
        t[i] = i * 2
    total = 0
    for i in range(1, 1000001):
        total = total + t[i]
    print(total)


main()
