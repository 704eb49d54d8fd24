object Test1: TTestForm
  Lines.Strings = (
    'x')
  object Button1: TButton
  end
  object Memo1: TMemo
  end
end
