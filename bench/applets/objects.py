# The twin of objects.kvs: a thousand objects whose move and energy methods
# are found through their class, over 500 rounds.
class Body:
    def __init__(self, x, v):
        self.x = x
        self.v = v

    def move(self, dt):
        self.x = self.x + self.v * dt

    def energy(self):
        return self.v * self.v / 2


def main():
    bodies = [Body(i, i % 10) for i in range(1, 1001)]
    energy = 0
    for _ in range(500):
        for b in bodies:
            b.move(1)
            energy = energy + b.energy()
    total = 0
    for b in bodies:
        total = total + b.x
    print(total, int(energy))


main()
