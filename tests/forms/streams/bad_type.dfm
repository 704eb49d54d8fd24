object Test1: TTestForm
  object Button1: TButton
    Left = 'six'
  end
  object Memo1: TMemo
  end
end
